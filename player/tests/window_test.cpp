// The window over the logic: what it shows through the song, the keys, and the settings handed
// to the real profile recorder on the way out (read back with mdbtools); a stand-in recorder
// records its exact arguments; the program itself runs its window on the silent clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include "Playdeck.h"
#include "Player_Logic.h"
#include "Song_Reader.h"
#include "player_fixture.h"
#include "smf_builder.h"
#include "user_store.h"

namespace singara {
namespace {

using testing::Smf;
using testing::Track_Builder;

// A song clock the test moves by hand.
class Hand_Clock : public Performance {
 public:
  void Play() override {}
  void Set_Paused(bool paused) override { paused_ = paused; }
  void Apply(const Player_Settings& settings) override { applied = settings; }
  int64_t Heard_Us() const override { return now_us; }
  bool Finished() const override { return finished; }
  bool Has_Sound() const override { return false; }
  int64_t now_us = 0;
  bool finished = false;
  bool paused_ = false;
  Player_Settings applied;
};

Player_Command Command(const QStringList& switches) {
  return Read_Player_Command(QStringList{QStringLiteral("song.kar")} + switches);
}

TEST(Player_View, LeadInThenLinesLitSyllableBySyllableAndParagraphsClear) {
  // 480 ticks a quarter at 500000 µs: a syllable every half second of song time from 2 s on
  // (the clock gives song time; the countdown is in real seconds).
  Track_Builder words;
  words.Text(0, QStringLiteral("@TКалинка")).Text(0, QStringLiteral("@TХор"));
  const char* syllables[] = {"\\Ка", "лин", "ка ", "/моя ", "\\В са", "ду"};
  for (int i = 0; i < 6; ++i) words.Text(i == 0 ? 1920 : 480, QString::fromUtf8(syllables[i]));
  const Song song = Read_Song(Smf(0, 480, {words.Chunk()})).song;
  Hand_Clock clock;
  Player_Logic logic(song, Command({QStringLiteral("/T:25")}), clock);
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
    clock.now_us = m.ms * 1000;
    const Player_View v = logic.View();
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

TEST(Player_View, KeysStepTheSettingsWithinTheirRanges) {
  const Song song = Read_Song(testing::Trio()).song;
  Hand_Clock clock;
  Player_Logic logic(
      song, Command({QStringLiteral("/T:48"), QStringLiteral("/O:-12"), QStringLiteral("/V:195")}), clock);
  for (Player_Key k : {Player_Key::kTempoUp, Player_Key::kTonDown, Player_Key::kVolumeUp,
                       Player_Key::kShiftDown, Player_Key::kInstrumentDown, Player_Key::kInstrumentUp,
                       Player_Key::kInstrumentUp, Player_Key::kMelody})
    logic.Press(k);
  const Player_Settings expected{50, -12, false, 200, -1, 2};
  EXPECT_EQ(logic.Settings(), expected);
  EXPECT_EQ(clock.applied, expected);
  EXPECT_TRUE(logic.Changed());
  logic.Press(Player_Key::kPause);
  EXPECT_TRUE(clock.paused_);
  EXPECT_TRUE(logic.View().status.startsWith(QStringLiteral("Пауза")));
}

class Player_Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_window_test";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
  }
  void SetUp() override {
    ASSERT_TRUE(QFile::copy(QStringLiteral(SINGARA_BIN_DIR "/Profile"), in_.Path(QStringLiteral("Profile"))));
    Ensure_Users_List(Place());
    ASSERT_EQ(Add_User(Place(), QStringLiteral("Маша"), false), 1);
    song_ = Read_Song(testing::Trio()).song;
  }
  Store_Place Place() const { return Store_Place{in_.Folder(), Database_Password(in_.Folder())}; }

  // Plays the song in the window on a silent clock, presses `keys`, and ends with Esc.
  Player_Logic* Play_And_Press(const QStringList& switches,
                               const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& keys) {
    clock_ = Make_Silent_Clock(song_, Command(switches).settings);
    logic_ = std::make_unique<Player_Logic>(song_, Command(switches), *clock_);
    Playdeck window(*logic_);
    window.show();
    clock_->Play();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), &window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Трио"));
    for (const auto& [key, modifiers] : keys) QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    return logic_.get();
  }

  // The store's rows as mdbtools reads them: Code|Tempo|Ton|Volume|Melody|Transposition|Instrument.
  QStringList Store_Rows() const {
    QProcess p;
    p.start(QStringLiteral("mdb-json"), {in_.Path(QStringLiteral("User1.usr")), QStringLiteral("User")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {QStringLiteral("mdb-json failed")};
    QStringList rows;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      QStringList row;
      for (const char* f :
           {"Code", "Tempo", "Ton", "Volume", "Melody", "MelodyTransposition", "MelodyInstrument"})
        row << QString::number(o.value(QString::fromLatin1(f)).toInt());
      rows << row.join(QLatin1Char('|'));
    }
    return rows;
  }

  testing::Player_Installation in_;
  Song song_;
  std::unique_ptr<Performance> clock_;
  std::unique_ptr<Player_Logic> logic_;
};

TEST_F(Player_Window, KeysChangeTheSettingsAndTheRecorderStoresThem) {
  Player_Logic* logic =
      Play_And_Press({QStringLiteral("/U:1"), QStringLiteral("/S:125")}, {{Qt::Key_Up, Qt::NoModifier},
                                                                          {Qt::Key_Up, Qt::NoModifier},
                                                                          {Qt::Key_Right, Qt::NoModifier},
                                                                          {Qt::Key_M, Qt::NoModifier}});
  EXPECT_TRUE(logic->Record_Settings(in_.Folder()));
  EXPECT_EQ(Store_Rows(), QStringList{QStringLiteral("125|5|2|100|0|0|0")});
}

TEST_F(Player_Window, RecorderIsGivenEverySwitchAndOnlyWhenNeeded) {
  // A stand-in recorder that writes its arguments, one a line.
  QFile::remove(in_.Path(QStringLiteral("Profile")));
  QFile fake(in_.Path(QStringLiteral("Profile")));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write(
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$(dirname \"$0\")/recorded\"\n");
  fake.close();
  fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto recorded = [&] {
    QFile f(in_.Path(QStringLiteral("recorded")));
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    f.remove();
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };
  Player_Logic* logic = Play_And_Press(
      {QStringLiteral("/U:1"), QStringLiteral("/S:125"), QStringLiteral("/T:0"), QStringLiteral("/O:0"),
       QStringLiteral("/M:on"), QStringLiteral("/V:100"), QStringLiteral("/R:3"), QStringLiteral("/I:7")},
      {{Qt::Key_Down, Qt::NoModifier},
       {Qt::Key_Up, Qt::ControlModifier},
       {Qt::Key_Minus, Qt::NoModifier},
       {Qt::Key_I, Qt::ShiftModifier},
       {Qt::Key_Left, Qt::NoModifier}});
  EXPECT_TRUE(logic->Record_Settings(in_.Folder()));
  EXPECT_EQ(recorded(),
            (QStringList{QStringLiteral("/U:1"), QStringLiteral("/S:125"), QStringLiteral("/T:-5"),
                         QStringLiteral("/O:-1"), QStringLiteral("/M:on"), QStringLiteral("/V:90"),
                         QStringLiteral("/R:4"), QStringLiteral("/I:6")}));
  // No change, a change put back, the unknown user, no song: the recorder is not started.
  for (const QStringList& switches :
       {QStringList{QStringLiteral("/U:1"), QStringLiteral("/S:125")},
        QStringList{QStringLiteral("/U:0"), QStringLiteral("/S:125")}, QStringList{QStringLiteral("/U:1")}}) {
    SCOPED_TRACE(switches.join(QLatin1Char(' ')).toStdString());
    const bool change = switches.size() != 2 || switches[0] != QStringLiteral("/U:1");
    Player_Logic* l =
        change ? Play_And_Press(switches, {{Qt::Key_M, Qt::NoModifier}})
               : Play_And_Press(switches, {{Qt::Key_Up, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier}});
    EXPECT_TRUE(l->Record_Settings(in_.Folder()));
    EXPECT_TRUE(recorded().isEmpty());
  }
  // A recorder that fails is one line on stderr, and the player still ends.
  QFile::remove(in_.Path(QStringLiteral("Profile")));
  Player_Logic* failing =
      Play_And_Press({QStringLiteral("/U:1"), QStringLiteral("/S:125")}, {{Qt::Key_M, Qt::NoModifier}});
  EXPECT_FALSE(failing->Record_Settings(in_.Folder(), 5000));
}

TEST_F(Player_Window, ProgramRunsOnTheSilentClockAndEndsWithTheSong) {
  in_.Write(QStringLiteral("trio.mid"), testing::Trio());
  // No sound device here (none is offered to the process): the words run on the silent clock,
  // the window closes after the song, and a render never starts the recorder.
  const testing::Run_Result played =
      in_.Run({in_.Path(QStringLiteral("trio.mid")), QStringLiteral("/T:50")},
              {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("PULSE_SERVER=unix:/nonexistent"),
               QStringLiteral("ALSA_CONFIG_PATH=/dev/null")});
  EXPECT_EQ(played.status, 0) << played.errors.toStdString();
  const testing::Run_Result rendered =
      in_.Run({in_.Path(QStringLiteral("trio.mid")), QStringLiteral("/U:1"), QStringLiteral("/S:125"),
               QStringLiteral("/T:10"), QStringLiteral("--render"), in_.Path(QStringLiteral("t.wav"))});
  EXPECT_EQ(rendered.status, 0) << rendered.errors.toStdString();
  EXPECT_EQ(Store_Rows(), QStringList{});
}

}  // namespace
}  // namespace singara
