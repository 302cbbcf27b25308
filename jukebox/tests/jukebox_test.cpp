// The quick start over a real installation: the number rule, finding and random songs through the
// logic, the window under Qt's offscreen platform driven by keys, and the program as a process.
#include "Jukebox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>

#include "installation_fixture.h"
#include "jet/status.h"
#include "jukebox_logic.h"
#include "scripted_prompt.h"
#include "test_process.h"

namespace singara {
namespace {

class QuickStart : public ::testing::Test {
 protected:
  testing::Installation installation_;
  Scripted_Prompt prompt_;
};

TEST_F(QuickStart, NumberIsReadFromTheStartOfTheText) {
  // Parsing stops at the first character that cannot continue a number, and text without a leading
  // number gives 0. Fractions round half to even, so 1.5 and 2.5 both give 2. A value outside 32
  // bits also gives 0: 2147483647 is kept, 3e9 is not.
  const std::pair<const char*, int64_t> cases[] = {
      {"0125", 125}, {"12a", 12},          {"0", 0},   {"", 0},     {"abc", 0},
      {"  42", 42},  {"-5", -5},           {"1.5", 2}, {"2.5", 2},  {"1e3", 1000},
      {"1e9999", 0}, {"9999999", 9999999}, {"3e9", 0}, {"-3e9", 0}, {"2147483647", 2147483647},
      {"１２", 0},   {"12 34", 12},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(JukeboxLogic::NumberOf(QString::fromUtf8(text)), expected) << text;
}

TEST_F(QuickStart, SongIsFoundByItsNumberAndPlayedWithItsKaraokeFileAlone) {
  // The numbers 12, 125 and 1251 begin alike, so a match by prefix would pick the wrong song. The
  // quotes, $HOME and backticks in one file name would come out changed if a shell ever expanded
  // the argument.
  installation_.AddSongs({{12, QStringLiteral("Двенадцать.kar")},
                          {125, QStringLiteral("It's \"$HOME\" `id`.kar")},
                          {1251, QStringLiteral("Другая.kar")},
                          {-5, QStringLiteral("Минус.kar")}});
  JukeboxLogic logic(installation_.folder(), prompt_);
  EXPECT_FALSE(logic.Empty());
  // A null karaoke means that no player may start. Text that reads as 0 gives kNothing, while 13
  // is a proper number without a song and gives kNoSuchSong.
  const struct {
    const char* typed;
    JukeboxLogic::Outcome outcome;
    const char16_t* karaoke;
  } cases[] = {
      {"0125", JukeboxLogic::Outcome::kStarted, u"It's \"$HOME\" `id`.kar"},
      {"12a", JukeboxLogic::Outcome::kStarted, u"Двенадцать.kar"},
      {"1251", JukeboxLogic::Outcome::kStarted, u"Другая.kar"},
      {"-5", JukeboxLogic::Outcome::kStarted, u"Минус.kar"},
      {"0", JukeboxLogic::Outcome::kNothing, nullptr},
      {"x", JukeboxLogic::Outcome::kNothing, nullptr},
      {"13", JukeboxLogic::Outcome::kNoSuchSong, nullptr},
      {"1e300", JukeboxLogic::Outcome::kNothing, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(logic.Play(QString::fromUtf8(c.typed)), c.outcome);
    if (c.karaoke) {
      // The expected list has one element, so an extra argument fails too. The call also removes
      // the record, which keeps the PlayerRan checks of the later cases meaningful.
      EXPECT_EQ(installation_.PlayerArguments(),
                QStringList{installation_.KaraokePath(QString::fromUtf16(c.karaoke))});
    } else {
      EXPECT_FALSE(installation_.PlayerRan());
    }
  }
  // An unknown number is told by the outcome alone, without a message.
  EXPECT_TRUE(prompt_.asked().empty());
}

TEST_F(QuickStart, RandomSongComesFromTheBaseAndEverySongCanCome) {
  installation_.AddSongs(
      {{1, QStringLiteral("a.kar")}, {20, QStringLiteral("b.kar")}, {300, QStringLiteral("c.kar")}});
  JukeboxLogic logic(installation_.folder(), prompt_);
  std::map<QString, int> drawn;
  // With three equally likely songs, the chance that 300 draws miss a given one is (2/3)^300, less
  // than 1 in 10^50, so the test does not fail by bad luck.
  for (int i = 0; i < 300; ++i) ++drawn[logic.RandomSongText()];
  // The size is compared before the lookups below, because operator[] would add a missing number
  // to the map.
  EXPECT_EQ(drawn.size(), 3u);
  for (const char* number : {"1", "20", "300"}) EXPECT_GT(drawn[QString::fromLatin1(number)], 0) << number;
}

TEST_F(QuickStart, WithOneSongRandomAlwaysPlaysIt) {
  installation_.AddSongs({{777, QStringLiteral("Один.kar")}});
  JukeboxLogic logic(installation_.folder(), prompt_);
  // One song is the smallest range to draw from; repeated draws would show an index that runs past
  // it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(logic.RandomSongText(), QStringLiteral("777"));
}

TEST_F(QuickStart, PlayerThatCannotStartIsReportedWithItsPath) {
  installation_.AddSongs({{125, QStringLiteral("a.kar")}});
  // Removed after the installation is built, so that the base still opens and only the start of
  // the player fails.
  ASSERT_TRUE(QFile::remove(installation_.folder() + QStringLiteral("/Player/Playdeck")));
  JukeboxLogic logic(installation_.folder(), prompt_);
  // The answer is set up before Play, because the message is asked during that call.
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic.Play(QStringLiteral("125")), JukeboxLogic::Outcome::kPlayerFailed);
  // ASSERT rather than EXPECT, since the next line indexes the first message.
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_TRUE(prompt_.asked()[0].text.contains(installation_.folder() + QStringLiteral("/Player/Playdeck")));
}

TEST_F(QuickStart, BaseThatCannotBeOpenedThrowsAndLeavesNothingOpen) {
  QFile::remove(installation_.folder() + QStringLiteral("/SingaraBase.mdb"));
  try {
    JukeboxLogic logic(installation_.folder(), prompt_);
    ADD_FAILURE() << "opened a missing base";
  } catch (const jet::Error& e) {
    // The error is caught by hand because its number matters as well as its type: 3024 is Jet's
    // "file not found".
    EXPECT_EQ(e.number(), 3024);
  }
}

// The window, laid out from the design's twips, driven by keys as the singer drives it.
TEST_F(QuickStart, WindowPlaysTypedNumberOnEnterAndRandomSongOnEsc) {
  installation_.AddSongs({{125, QStringLiteral("Сто двадцать пять.kar")}});
  JukeboxLogic logic(installation_.folder(), prompt_);
  Jukebox window(logic);
  window.show();
  // Focus and key handling below need a window that is really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();

  EXPECT_EQ(window.windowTitle(), QStringLiteral("Введите номер песни"));
  // Expected sizes go through the window's own Twips, so they hold at whatever resolution the
  // platform reports.
  EXPECT_EQ(window.size(), QSize(window.Twips(6345), window.Twips(4365)));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());  // fixed border
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window.Text1()->geometry(),
            QRect(window.Twips(360), window.Twips(240), window.Twips(5655), window.Twips(1755)));
  EXPECT_EQ(window.Command2()->geometry(),
            QRect(window.Twips(600), window.Twips(3240), window.Twips(5175), window.Twips(1005)));
  EXPECT_EQ(window.Text1()->font().pointSize(), 72);
  EXPECT_EQ(window.Command1()->font().pointSize(), 36);
  EXPECT_EQ(window.Command1()->text(), QStringLiteral("Воспроизвести"));
  EXPECT_EQ(window.Command2()->text(), QStringLiteral("Случайная"));
  EXPECT_TRUE(window.Command1()->isDefault());
  EXPECT_TRUE(window.Text1()->hasFocus());

  // At most seven characters go into the field.
  QTest::keyClicks(window.Text1(), QStringLiteral("123456789"));
  // The limit also makes the next step work: 1234567 is a valid number, but the base holds only
  // song 125.
  EXPECT_EQ(window.Text1()->text(), QStringLiteral("1234567"));
  // A number no song has: the field is emptied, nothing starts, the window stays.
  QTest::keyClick(window.Text1(), Qt::Key_Return);
  EXPECT_TRUE(window.Text1()->text().isEmpty());
  EXPECT_FALSE(window.isMinimized());

  QTest::keyClicks(window.Text1(), QStringLiteral("0125"));
  QTest::keyClick(window.Text1(), Qt::Key_Return);
  EXPECT_EQ(installation_.PlayerArguments(),
            QStringList{installation_.KaraokePath(QStringLiteral("Сто двадцать пять.kar"))});
  EXPECT_TRUE(window.Text1()->text().isEmpty());
  EXPECT_TRUE(window.isMinimized());

  // Playing has minimised the window, so it is restored and activated before the next key.
  window.showNormal();
  window.activateWindow();
  QStringList shown;  // what the field showed along the way
  // The drawn number is in the field only while the key is being handled; by the time keyClick
  // returns the field is empty again. Recording each change is how the test sees it.
  QObject::connect(window.Text1(), &QLineEdit::textChanged, [&shown](const QString& t) { shown << t; });
  QTest::keyClick(window.Text1(), Qt::Key_Escape);
  // With a single song in the base the random choice can only be 125, so the exact sequence is
  // known.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("125"), QString()}));
  EXPECT_EQ(installation_.PlayerArguments(),
            QStringList{installation_.KaraokePath(QStringLiteral("Сто двадцать пять.kar"))});
  EXPECT_TRUE(window.Text1()->text().isEmpty());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());  // Esc plays; it does not close the window

  // The close box ends the window without playing.
  window.showNormal();
  window.close();
  EXPECT_FALSE(window.isVisible());
  // PlayerRan does not wait, so the pause gives a player started by mistake time to leave its
  // record.
  QThread::msleep(300);
  EXPECT_FALSE(installation_.PlayerRan());
  EXPECT_TRUE(prompt_.asked().empty());
}

TEST_F(QuickStart, FontsAreFoundThroughFontconfig) {
  // QFontInfo describes the font actually matched, whereas QFont would only repeat the requested
  // name.
  QFontInfo info(QFont(QStringLiteral("Times New Roman"), 72));
  // fonts-liberation stands in for Times New Roman with the same metrics.
  EXPECT_TRUE(info.family().contains(QStringLiteral("Times New Roman")) ||
              info.family().contains(QStringLiteral("Liberation Serif")))
      << info.family().toStdString();
}

TEST_F(QuickStart, ProgramEndsAtLoadOnAnEmptyBase) {
  // No key is sent to the process, so it has to end by itself; the offscreen platform lets it run
  // without a display.
  const testing::Exit exit = testing::Run((installation_.folder() + QStringLiteral("/Jukebox")).toStdString(),
                                          {}, {{"QT_QPA_PLATFORM", std::string("offscreen")}});
  EXPECT_TRUE(exit.Normal_Zero());
  EXPECT_FALSE(installation_.PlayerRan());
}

}  // namespace
}  // namespace singara
