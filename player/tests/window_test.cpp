// The window over the logic: what it shows through the song, the keys, and the settings handed
// to the real profile recorder on the way out (read back with mdbtools); a stand-in recorder
// records its exact arguments; the program itself runs its window on the silent clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include "Playdeck.h"
#include "player_fixture.h"
#include "player_logic.h"
#include "smf_builder.h"
#include "song_reader.h"
#include "user_store.h"

namespace singara {
namespace {

using testing::Smf;
using testing::TrackBuilder;

// A song clock the test moves by hand.
class HandClock : public Performance {
 public:
  // Time moves only when a test writes `now_us`, so starting the clock has nothing to do and each
  // view is taken at an exact moment.
  void Play() override {}
  void SetPaused(bool paused) override { paused_ = paused; }
  // Keeps only the last settings handed over, which lets a test compare what the performance was
  // told with what the logic itself holds.
  void Apply(const PlayerSettings& settings) override { applied = settings; }
  int64_t HeardUs() const override { return now_us; }
  bool Finished() const override { return finished; }
  // Reporting no sound is what makes the status line carry the "Нет звука" that the first view
  // test looks for.
  bool HasSound() const override { return false; }
  int64_t now_us = 0;
  bool finished = false;
  bool paused_ = false;
  PlayerSettings applied;
};

// Puts a song name in front, so the switches are read by the same parser and in the same shape as
// a full argument list.
PlayerCommand Command(const QStringList& switches) {
  return ReadPlayerCommand(QStringList{QStringLiteral("song.kar")} + switches);
}

TEST(PlayerView, LeadInThenLinesLitSyllableBySyllableAndParagraphsClear) {
  // 480 ticks a quarter at 500000 µs: a syllable every half second of song time from 2 s on
  // (the clock gives song time; the countdown is in real seconds).
  TrackBuilder words;
  // Both texts carry the same @T mark, so their order decides: the first becomes the title and the
  // second the performer.
  words.Text(0, QStringLiteral("@TКалинка")).Text(0, QStringLiteral("@TХор"));
  // A backslash opens a paragraph and a slash opens a line within it. The marks are not shown, but
  // the spaces at the ends of syllables are, so the expected lines below keep them.
  const char* syllables[] = {"\\Ка", "лин", "ка ", "/моя ", "\\В са", "ду"};
  // The first delta of 1920 ticks is four quarters, or 2 s; each later 480 adds half a second. The
  // syllables therefore start at 2.0, 2.5, 3.0, 3.5, 4.0 and 4.5 s.
  for (int i = 0; i < 6; ++i) words.Text(i == 0 ? 1920 : 480, QString::fromUtf8(syllables[i]));
  const Song song = ReadSong(Smf(0, 480, {words.Chunk()})).song;
  HandClock clock;
  PlayerLogic logic(song, Command({QStringLiteral("/T:25")}), clock);
  // A countdown of -1 means none is shown. At 1000 ms, 1000 ms of song time remain, which at 1.25
  // is 0.8 s and counts up to 1. At 2700 ms the syllables from 2000 and 2500 have begun, so
  // "Калин" is lit and "ка " is not.
  const struct {
    int64_t ms;
    int countdown;
    const char *lit, *unlit, *next;
  } moments[] = {
      {0, 2, "", "Калинка ", "моя "},  // 2 s of lead-in at 1.25: 1.6 s, counted up to 2
      {1000, 1, "", "Калинка ", "моя "},
      {2000, -1, "Ка", "линка ", "моя "},
      {2700, -1, "Калин", "ка ", "моя "},
      {3500, -1, "моя ", "", ""},  // the next line opens a paragraph: not shown yet
      {4000, -1, "В са", "ду", ""},
      {9000, -1, "В саду", "", ""},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.ms);
    // The table is in milliseconds and the clock in microseconds.
    clock.now_us = m.ms * 1000;
    const PlayerView v = logic.View();
    EXPECT_EQ(v.title, QStringLiteral("Калинка"));
    EXPECT_EQ(v.performer, QStringLiteral("Хор"));
    EXPECT_EQ(v.countdown, m.countdown);
    EXPECT_EQ(v.lit, QString::fromUtf8(m.lit));
    EXPECT_EQ(v.unlit, QString::fromUtf8(m.unlit));
    EXPECT_EQ(v.next, QString::fromUtf8(m.next));
  }
  EXPECT_TRUE(logic.View().status.contains(QStringLiteral("Темп +25%")));
  EXPECT_TRUE(logic.View().status.contains(QStringLiteral("Нет звука")));
}

TEST(PlayerView, KeysStepTheSettingsWithinTheirRanges) {
  const Song song = ReadSong(testing::Trio()).song;
  HandClock clock;
  // Each starting value sits on a limit or less than one step from it. Tempo 48 plus 5 would be 53
  // and stops at 50; volume 195 plus 10 would be 205 and stops at 200; the key is already at -12
  // and stays there.
  PlayerLogic logic(
      song, Command({QStringLiteral("/T:48"), QStringLiteral("/O:-12"), QStringLiteral("/V:195")}), clock);
  // The instrument goes down once from 0 and then up twice. Ending at 2 shows that the first press
  // was held at 0; had it gone to -1, the result would be 1.
  for (PlayerKey k :
       {PlayerKey::kTempoUp, PlayerKey::kTonDown, PlayerKey::kVolumeUp, PlayerKey::kShiftDown,
        PlayerKey::kInstrumentDown, PlayerKey::kInstrumentUp, PlayerKey::kInstrumentUp, PlayerKey::kMelody})
    logic.Press(k);
  // Filled by position: tempo, key, melody, volume, melody transposition, instrument. Reordering
  // the fields of the struct would change what this line means.
  const PlayerSettings expected{50, -12, false, 200, -1, 2};
  EXPECT_EQ(logic.Settings(), expected);
  // Changing the logic's own copy is not enough: the performance must have been given the same
  // values.
  EXPECT_EQ(clock.applied, expected);
  EXPECT_TRUE(logic.Changed());
  logic.Press(PlayerKey::kPause);
  EXPECT_TRUE(clock.paused_);
  EXPECT_TRUE(logic.View().status.startsWith(QStringLiteral("Пауза")));
}

class PlayerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv for as long as it lives, so they must outlast
    // this function; hence the statics.
    static int argc = 1;
    static char name[] = "player_window_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object in a process, so an existing one is reused.
    if (!qApp) new QApplication(argc, argv);
  }
  void SetUp() override {
    // A copy in the test's own folder, so a test can delete or replace the recorder without
    // touching the built one.
    ASSERT_TRUE(QFile::copy(QStringLiteral(SINGARA_BIN_DIR "/Profile"), in_.Path(QStringLiteral("Profile"))));
    Ensure_Users_List(Place());
    // The new user must get code 1, because the tests pass /U:1 and read User1.usr.
    ASSERT_EQ(Add_User(Place(), QStringLiteral("Маша"), false), 1);
    song_ = ReadSong(testing::Trio()).song;
  }
  Store_Place Place() const { return Store_Place{in_.Folder(), Database_Password(in_.Folder())}; }

  // Plays the song in the window on a silent clock, presses `keys`, and ends with Esc.
  PlayerLogic* PlayAndPress(const QStringList& switches,
                            const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& keys) {
    // The clock and the logic are built from the same switches, so they start from equal settings.
    clock_ = MakeSilentClock(song_, Command(switches).settings);
    logic_ = std::make_unique<PlayerLogic>(song_, Command(switches), *clock_);
    // The window lives only within this call, while the logic stays in the fixture so that the
    // caller can still record its settings afterwards.
    Playdeck window(*logic_);
    window.show();
    clock_->Play();
    // Key presses go to the focus widget, which is dependable only once the window is active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), &window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Трио"));
    for (const auto& [key, modifiers] : keys) QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    // The fixture keeps ownership; the next call replaces the object, so a pointer from an earlier
    // call must not be used after it.
    return logic_.get();
  }

  // The store's rows as mdbtools reads them: Code|Tempo|Ton|Volume|Melody|Transposition|Instrument.
  QStringList StoreRows() const {
    // Reading with a separate tool keeps the check independent of the code that wrote the store. A
    // failed read comes back as a row of its own, so it can't pass for an empty table.
    QProcess p;
    p.start(QStringLiteral("mdb-json"), {in_.Path(QStringLiteral("User1.usr")), QStringLiteral("User")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {QStringLiteral("mdb-json failed")};
    QStringList rows;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      QStringList row;
      // The order here is the order of the numbers in the expected rows. `toInt` gives 0 for a
      // field that is absent or not a number.
      for (const char* f :
           {"Code", "Tempo", "Ton", "Volume", "Melody", "MelodyTransposition", "MelodyInstrument"})
        row << QString::number(o.value(QString::fromLatin1(f)).toInt());
      rows << row.join(QLatin1Char('|'));
    }
    return rows;
  }

  testing::PlayerInstallation in_;
  Song song_;
  // Declared before `logic_`, which refers to it: members are destroyed in reverse order, so the
  // logic goes first.
  std::unique_ptr<Performance> clock_;
  std::unique_ptr<PlayerLogic> logic_;
};

TEST_F(PlayerWindow, KeysChangeTheSettingsAndTheRecorderStoresThem) {
  PlayerLogic* logic =
      PlayAndPress({QStringLiteral("/U:1"), QStringLiteral("/S:125")}, {{Qt::Key_Up, Qt::NoModifier},
                                                                        {Qt::Key_Up, Qt::NoModifier},
                                                                        {Qt::Key_Right, Qt::NoModifier},
                                                                        {Qt::Key_M, Qt::NoModifier}});
  EXPECT_TRUE(logic->RecordSettings(in_.Folder()));
  // Up twice raises the key to 2, Right raises the tempo by one step of 5, and M turns the melody
  // off; volume, transposition and instrument keep their defaults.
  EXPECT_EQ(StoreRows(), QStringList{QStringLiteral("125|5|2|100|0|0|0")});
}

TEST_F(PlayerWindow, RecorderIsGivenEverySwitchAndOnlyWhenNeeded) {
  // A stand-in recorder that writes its arguments, one a line.
  QFile::remove(in_.Path(QStringLiteral("Profile")));
  QFile fake(in_.Path(QStringLiteral("Profile")));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  // Arguments are appended to a file beside the script, so a second start would show up as extra
  // lines.
  fake.write(
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$(dirname \"$0\")/recorded\"\n");
  fake.close();
  fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Reads the record and deletes it, so each call sees only what came since the one before. A file
  // that isn't there gives an empty list, meaning the recorder was not started.
  auto recorded = [&] {
    QFile f(in_.Path(QStringLiteral("recorded")));
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    f.remove();
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  PlayerLogic* logic = PlayAndPress(
      {QStringLiteral("/U:1"), QStringLiteral("/S:125"), QStringLiteral("/T:0"), QStringLiteral("/O:0"),
       QStringLiteral("/M:on"), QStringLiteral("/V:100"), QStringLiteral("/R:3"), QStringLiteral("/I:7")},
      {{Qt::Key_Down, Qt::NoModifier},
       {Qt::Key_Up, Qt::ControlModifier},
       {Qt::Key_Minus, Qt::NoModifier},
       {Qt::Key_I, Qt::ShiftModifier},
       {Qt::Key_Left, Qt::NoModifier}});
  EXPECT_TRUE(logic->RecordSettings(in_.Folder()));
  // All eight switches are passed, even the unchanged melody. The keys give, in order: key 0 to
  // -1, transposition 3 to 4, volume 100 to 90, instrument 7 to 6, tempo 0 to -5.
  EXPECT_EQ(recorded(),
            (QStringList{QStringLiteral("/U:1"), QStringLiteral("/S:125"), QStringLiteral("/T:-5"),
                         QStringLiteral("/O:-1"), QStringLiteral("/M:on"), QStringLiteral("/V:90"),
                         QStringLiteral("/R:4"), QStringLiteral("/I:6")}));
  // No change, a change put back, the unknown user, no song: the recorder is not started.
  for (const QStringList& switches :
       {QStringList{QStringLiteral("/U:1"), QStringLiteral("/S:125")},
        QStringList{QStringLiteral("/U:0"), QStringLiteral("/S:125")}, QStringList{QStringLiteral("/U:1")}}) {
    SCOPED_TRACE(switches.join(QLatin1Char(' ')).toStdString());
    // False only for the first set, the one with both a user and a song, which gets Up and then
    // Down. The other two get a real change that still has nowhere to go.
    const bool change = switches.size() != 2 || switches[0] != QStringLiteral("/U:1");
    PlayerLogic* l =
        change ? PlayAndPress(switches, {{Qt::Key_M, Qt::NoModifier}})
               : PlayAndPress(switches, {{Qt::Key_Up, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier}});
    // Having nothing to record counts as success, so the result alone doesn't tell whether the
    // recorder ran; the next check does.
    EXPECT_TRUE(l->RecordSettings(in_.Folder()));
    EXPECT_TRUE(recorded().isEmpty());
  }
  // A recorder that fails is one line on stderr, and the player still ends.
  QFile::remove(in_.Path(QStringLiteral("Profile")));
  PlayerLogic* failing =
      PlayAndPress({QStringLiteral("/U:1"), QStringLiteral("/S:125")}, {{Qt::Key_M, Qt::NoModifier}});
  EXPECT_FALSE(failing->RecordSettings(in_.Folder(), 5000));
}

TEST_F(PlayerWindow, KeysTypedIntoTheProgramUnderXvfbReachTheRecorder) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh)";
  QProcess xvfb;
  // With -displayfd the server picks a free display number itself and writes it to the given
  // descriptor, here stdout, so it can't clash with a display already in use.
  xvfb.start(
      QStringLiteral("Xvfb"),
      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
       QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  // The number may arrive in pieces; it is complete only once its line break is there.
  QByteArray display;
  while (!display.contains('\n') && xvfb.waitForReadyRead(20000)) display += xvfb.readAllStandardOutput();
  ASSERT_TRUE(display.contains('\n')) << "Xvfb did not start";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display.trimmed()));
  // Set explicitly so that a platform chosen in the caller's environment, such as offscreen,
  // doesn't keep the window off this display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
  auto xdotool = [&](const QStringList& arguments) {
    QProcess x;
    x.setProcessEnvironment(env);
    x.start(QStringLiteral("xdotool"), arguments);
    return x.waitForFinished(30000) && x.exitCode() == 0;
  };
  // Nine seconds of song; the keys come as soon as the window shows.
  in_.Write(QStringLiteral("slow.mid"), testing::Trio(1000000));
  QProcess player;
  player.setProcessEnvironment(env);
  player.start(in_.Player(),
               {in_.Path(QStringLiteral("slow.mid")), QStringLiteral("/U:1"), QStringLiteral("/S:125")});
  ASSERT_TRUE(player.waitForStarted());
  // With --sync the search waits until a visible window of that title exists, so the keys below
  // are not sent too early.
  EXPECT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                       QStringLiteral("--name"), QStringLiteral("Трио")}));
  EXPECT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Up"),
                       QStringLiteral("Right"), QStringLiteral("m"), QStringLiteral("Escape")}));
  const bool ended = player.waitForFinished(30000);
  if (!ended) player.kill();
  player.waitForFinished();
  // The server is stopped before the asserts, since a failed one leaves the test at once.
  xvfb.terminate();
  xvfb.waitForFinished();
  const std::string errors = player.readAllStandardError().toStdString();
  ASSERT_TRUE(ended) << errors;
  EXPECT_EQ(player.exitCode(), 0) << errors;
  // The same keys as in the recorder test above give the same row. It is read right after the
  // player exits, so the recorder must have finished by then.
  EXPECT_EQ(StoreRows(), QStringList{QStringLiteral("125|5|2|100|0|0|0")});
}

TEST_F(PlayerWindow, ProgramRunsOnTheSilentClockAndEndsWithTheSong) {
  in_.Write(QStringLiteral("trio.mid"), testing::Trio());
  // No sound device here (none is offered to the process): the words run on the silent clock,
  // the window closes after the song, and a render never starts the recorder.
  const testing::RunResult played =
      in_.Run({in_.Path(QStringLiteral("trio.mid")), QStringLiteral("/T:50")},
              {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("PULSE_SERVER=unix:/nonexistent"),
               QStringLiteral("ALSA_CONFIG_PATH=/dev/null")});
  EXPECT_EQ(played.status, 0) << played.errors.toStdString();
  const testing::RunResult rendered =
      in_.Run({in_.Path(QStringLiteral("trio.mid")), QStringLiteral("/U:1"), QStringLiteral("/S:125"),
               QStringLiteral("/T:10"), QStringLiteral("--render"), in_.Path(QStringLiteral("t.wav"))});
  EXPECT_EQ(rendered.status, 0) << rendered.errors.toStdString();
  // The render had a user, a song and a tempo of its own, yet nothing may be stored. A failed read
  // would give one row, so an empty list also proves the table was readable.
  EXPECT_EQ(StoreRows(), QStringList{});
}

}  // namespace
}  // namespace singara
