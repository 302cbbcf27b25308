// The player as a real process rendering songs with TimGM6mb: bad input with its messages and
// exit statuses, renders at each setting against hand-made twins, what the settings do to the
// sound, and the cues against the tempo map.
#include <gtest/gtest.h>

#include <QFile>

#include "Module_IniFunc.h"
#include "player_fixture.h"
#include "smf_builder.h"
#include "song_reader.h"

namespace singara {
namespace {

using testing::DecodeWav;
using testing::Smf;
using testing::TrackBuilder;

// Drives the player through its command line and judges it by exit status, stderr, settings file
// and rendered bytes. gtest builds a new fixture for each test, so songs and settings written by
// one test do not reach another. The sound is checked without stored recordings: a render made
// with a switch is compared with a render of a song that has the same change written into its
// notes or tempo.
class PlayerRender : public ::testing::Test {
 protected:
  testing::PlayerInstallation installation_;
};

TEST_F(PlayerRender, BadInputGivesItsMessageAndExitStatus) {
  const testing::PlayerInstallation& in = installation_;
  const QString good = in.Write(QStringLiteral("trio.mid"), testing::Trio());
  const QByteArray track = TrackBuilder().Note(0, 0, 60, 10).Chunk();
  const QByteArray smf = Smf(0, 96, {track});
  QDir(in.Folder()).mkdir(QStringLiteral("folder.kar"));
  // One byte above the limit, with a valid song at the front, so that its size is the only ground
  // for refusing it.
  QByteArray large(kMaxSongFileBytes + 1, '\0');
  large.replace(0, smf.size(), smf);
  TrackBuilder no_words;
  // One note and no text events: the song plays, but has neither words nor syllables from which to
  // find a melody channel.
  no_words.Note(0, 0, 60, 96);
  const struct {
    const char* name;
    QByteArray bytes;  // written as the song file unless empty
    QStringList arguments;
    // 1 is a command line without a song, 2 a path that holds no file, 3 content that cannot be
    // read as a song, 4 a song above a limit. 0 means it was rendered, even when stderr carries a
    // warning about the words or a switch.
    int status;
    const char* message;  // a part of stderr
  } cases[] = {
      {"missing file", {}, {in.Path(QStringLiteral("nothing.kar"))}, 2, "Файл песни не найден"},
      {"folder", {}, {in.Path(QStringLiteral("folder.kar"))}, 2, "Вместо файла песни папка"},
      {"empty file", "", {}, 3, "Файл песни пуст"},
      {"not MIDI", "RIFF....WAVEfmt ", {}, 3, "Это не файл MIDI"},
      {"truncated header", smf.left(9), {}, 3, "неполный заголовок"},
      {"truncated track",
       Smf(0, 96, {TrackBuilder().Event(0, {0x90, 60}).Chunk(false)}),
       {},
       3,
       "не дописана"},
      {"track past the end", smf.left(smf.size() - 2), {}, 3, "выходит за конец файла"},
      {"tracks missing", Smf(1, 96, {track}, 4), {}, 3, "дорожек из 4"},
      {"no running status",
       Smf(0, 96, {TrackBuilder().Event(0, {60, 100}).Chunk()}),
       {},
       3,
       "без байта состояния"},
      {"meta past the end",
       Smf(0, 96, {TrackBuilder().Raw(QByteArray("\x00\xFF\x05\x40", 4)).Chunk(false)}),
       {},
       3,
       "длина события"},
      {"sysex past the end",
       Smf(0, 96, {TrackBuilder().Raw(QByteArray("\x00\xF0\x40\x01", 4)).Chunk(false)}),
       {},
       3,
       "длина события"},
      {"SMPTE division", Smf(0, 0xE250, {track}), {}, 3, "SMPTE"},
      {"zero division", Smf(0, 0, {track}), {}, 3, "нулевое деление"},
      {"format 2", Smf(2, 96, {track}), {}, 3, "Формат MIDI 2"},
      {"hours long", Smf(0, 96, {TrackBuilder().Note(0x0FFFFFFF, 0, 60, 1).Chunk()}), {}, 4, "длиннее часа"},
      {"above 16 MB", large, {}, 4, "больше 16 МБ"},
      {"no lyrics", Smf(0, 96, {no_words.Chunk()}), {}, 0, "В файле нет текста"},
      {"no melody channel", Smf(0, 96, {no_words.Chunk()}), {}, 0, ""},
      {"unknown switch", {}, {good, QStringLiteral("/X:1")}, 0, "неизвестный ключ /X:1"},
      {"not a number", {}, {good, QStringLiteral("/T:abc")}, 0, "ключ /T:ABC — не число"},
      {"out of range", {}, {good, QStringLiteral("/O:99")}, 0, "ключ /O:99: взято 12"},
      {"empty arguments", {}, {QString(), good, QString()}, 0, ""},
      {"no arguments", {}, {QStringLiteral("--render")}, 1, "нужно имя файла"},
      {"no song file", {}, {QString()}, 1, "Не указан файл песни"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList arguments = c.arguments;
    // A row without arguments is about the content of a file: its bytes are written under a name
    // of their own and that path becomes the only argument. Rows with arguments never use `bytes`.
    if (arguments.isEmpty()) arguments << in.Write(QStringLiteral("case%1.kar").arg(++n), c.bytes);
    // Rows expecting 1 test the command line itself, so it is passed just as the table has it; a
    // bare --render must stay without its value.
    if (c.status != 1) arguments << QStringLiteral("--render") << in.Path(QStringLiteral("case.wav"));
    const testing::RunResult r = in.Run(arguments);
    EXPECT_EQ(r.status, c.status) << r.errors.toStdString();
    EXPECT_TRUE(r.errors.contains(QString::fromUtf8(c.message))) << r.errors.toStdString();
    if (c.status != 0) {
      EXPECT_FALSE(r.errors.trimmed().isEmpty());
    }
  }
}

TEST_F(PlayerRender, RegistersInTheInstallationAboveItsFolder) {
  // The installation is the parent of Player/: the version entry goes into its Singara.ini.
  for (const char* reg : {"reg", "  REG "}) {
    // The second round uses capitals and spaces around the word, and finds the entry of the first
    // already in place; it must succeed all the same. The variable is emptied so that a display
    // platform set for the test run does not reach the player.
    const testing::RunResult r =
        installation_.Run({QString::fromLatin1(reg)}, {QStringLiteral("QT_QPA_PLATFORM=")});
    EXPECT_EQ(r.status, 0) << r.errors.toStdString();
  }
  EXPECT_EQ(Read_Setting(installation_.Path(QStringLiteral("Singara.ini")), QStringLiteral("Versions"),
                         QStringLiteral("Playdeck"), QString()),
            Version_Text());
  // A player that took its own folder for the installation would leave its settings here, next to
  // the binary.
  EXPECT_FALSE(QFile::exists(installation_.Path(QStringLiteral("Player/Singara.ini"))));
}

TEST_F(PlayerRender, EachSettingRendersAsItsHandMadeTwin) {
  const testing::PlayerInstallation& in = installation_;
  in.Write(QStringLiteral("trio.mid"), testing::Trio());
  // /O moves melody and bass but not the drums, whose keys choose instruments, not pitches. /R
  // moves the melody alone, here by an octave. /T:25 is a quarter faster: 500000 / 1.25 = 400000
  // µs a quarter. /M:off drops the melody's notes while its track and program change stay.
  const struct {
    const char* switches;
    QByteArray twin;
  } cases[] = {
      {"/O:2", testing::Trio(500000, 2)},
      {"/R:12", testing::Trio(500000, 0, 12)},
      {"/T:25", testing::Trio(400000)},
      {"/M:off", testing::Trio(500000, 0, 0, false)},
  };
  const QByteArray plain = in.Render(QStringLiteral("trio.mid"));
  // 44000 bytes are about 11000 stereo frames, far more than a bare header. Without this floor,
  // failed renders that all came back empty would compare as equal further down.
  ASSERT_GT(plain.size(), 44 * 1000);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    const QString twin = QStringLiteral("twin%1.mid").arg(++n);
    in.Write(twin, c.twin);
    const QByteArray rendered = in.Render(QStringLiteral("trio.mid"), {QString::fromLatin1(c.switches)});
    // A switch the player ignored would give the plain render again; this check tells that case
    // apart from a twin that is wrong.
    EXPECT_NE(rendered, plain);
    // Compared inside EXPECT_TRUE, so that a failure prints the short message and not the bytes of
    // two WAVs.
    EXPECT_TRUE(rendered == in.Render(twin)) << "the render differs from its twin's";
  }
  // Renders are deterministic.
  EXPECT_TRUE(plain == in.Render(QStringLiteral("trio.mid")));
}

}  // namespace
}  // namespace singara
