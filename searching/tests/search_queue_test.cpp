// Playing from the queue, the favourites and the date search, through the logic over real
// installations with a recording player (Player/Playdeck records its arguments).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <map>

#include "Search_Logic.h"
#include "installation_fixture.h"
#include "jet/status.h"
#include "scripted_prompt.h"
#include "search_fixture.h"
#include "test_process.h"
#include "user_store.h"

namespace singara {
namespace {

using testing::SearchInstallation;
using testing::Song_Row;

// Plays songs through Search_Logic and checks what reaches the player and the user stores, then
// covers the favourites and the date search. The fixture fills an installation with four songs and
// installs a player that records its arguments; Player_Arguments waits for that record and deletes
// it, and Played reads a count from the user's store. Starts share one record file, so a test
// collects the record of one start before making the next. The last two tests bring in other
// processes on the same store: jetdb reads it back, and Profile writes to it while songs are
// played.
double Day(int y, int m, int d, int h = 0, int min = 0) {
  double v = 0;
  EXPECT_TRUE(jet::MakeDate(y, m, d, h, min, 0, &v));
  return v;
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() {
    prompt_.Set_Unexpected_Handler([](const std::string& what) { ADD_FAILURE() << what; });
    // The performer and the authors go in before the songs, whose rows refer to them by code.
    installation_.AddPerformers({{13, QStringLiteral("Солист"), false, 1, 1}});
    installation_.AddAuthors(false, {{1, QStringLiteral("Поэт")}});
    installation_.AddAuthors(true, {{1, QStringLiteral("Композитор")}});
    // The rows are chosen for edge cases. Song 125 has spaces, a dollar sign and quotes in its
    // file name; 327671 is above 32767, the largest int16_t, so no store can count it; the dates
    // of 7, 125 and 8 lie a minute before 7 March 2004, during that day and exactly at the next
    // midnight.
    installation_.AddSongs({
        {125,
         QStringLiteral("Сто двадцать пять"),
         13,
         1,
         1,
         {},
         QStringLiteral("Сто $HOME \"25\".kar"),
         Day(2004, 3, 7, 10, 30)},
        {7, QStringLiteral("Семь"), 13, 1, 1, {}, QStringLiteral("7.kar"), Day(2004, 3, 6, 23, 59)},
        {8, QStringLiteral("Восемь"), 13, 1, 1, {}, QStringLiteral("8.kar"), Day(2004, 3, 8)},
        {327671, QStringLiteral("Большая"), 13, 1, 1, {}, QStringLiteral("big.kar"), Day(2010, 1, 1)},
    });
    QFile player(installation_.folder() + QStringLiteral("/Player/Playdeck"));
    EXPECT_TRUE(player.open(QIODevice::WriteOnly));
    player.write(testing::kFakePlayer);
    // Closed before anything starts it: the contents must be on disk, and Linux refuses to execute
    // a file that is still open for writing.
    player.close();
    // Without the owner's execute bit the player could not be started.
    player.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Ensure_Users_List(Place());
  }

  Store_Place Place() const {
    return Store_Place{installation_.folder(), Database_Password(installation_.folder())};
  }

  std::unique_ptr<Search_Logic> Started() {
    auto logic = std::make_unique<Search_Logic>(installation_.folder(), prompt_);
    EXPECT_EQ(logic->Start({}), Search_Logic::StartOutcome::kRun);
    return logic;
  }

  // The arguments the player recorded (waiting for it), then forgotten.
  QStringList Player_Arguments() {
    QFile f(installation_.folder() + QStringLiteral("/Player/args"));
    // The player runs as its own process, so its record may appear after PlaySong returns. Gives
    // up after 1500 sleeps of 20 ms; the empty list returned then fails the caller's comparison
    // instead of hanging the test.
    for (int waited = 0; waited < 30000 && !f.exists(); waited += 20) QThread::msleep(20);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Each argument ends with a zero byte, which keeps spaces and quotes inside it intact. The
    // final terminator yields one empty piece, dropped on the next line: "a\0b\0" splits into a, b
    // and an empty string.
    QStringList parts = QString::fromUtf8(f.readAll()).split(QChar(0));
    parts.removeLast();
    f.close();
    // Removed so that the next call waits for a new start and can't read this record again.
    f.remove();
    return parts;
  }
  QString Karaoke(const QString& name) const {
    return installation_.folder() + QStringLiteral("/Karaoke/") + name;
  }

  // Gives 0 both for a song without a row and for one with a zero count, so it can't tell the two
  // apart.
  int32_t Played(int16_t user, int16_t song) {
    for (const Top_Song& t : Top_Songs_Of_User(Place(), user).songs)
      if (t.code == song) return t.played;
    return 0;
  }

  SearchInstallation installation_;
  Scripted_Prompt prompt_;
};

TEST_F(QueueTest, PlayingStartsThePlayerWithTheUsersSwitchesAndCountsThePlay) {
  auto logic = Started();
  // The unknown user: no personal switches, nothing counted.
  EXPECT_EQ(logic->PlaySong(125), Search_Logic::PlayOutcome::kStarted);
  // Comparing lists, not joined text, shows that the file name arrives as a single argument with
  // its spaces, dollar sign and quotes unchanged.
  EXPECT_EQ(Player_Arguments(), (QStringList{Karaoke(QStringLiteral("Сто $HOME \"25\".kar")),
                                             QStringLiteral("/U:0"), QStringLiteral("/S:125")}));
  EXPECT_EQ(logic->SwitchText(125), QStringLiteral("/U:0 /S:125 "));

  Add_User(Place(), QStringLiteral("Один"), false);
  Add_User(Place(), QStringLiteral("Два"), false);
  const int16_t three = Add_User(Place(), QStringLiteral("Три"), false);
  // The expected switches below spell out /U:3, so the test stops here if the third user got
  // another code.
  ASSERT_EQ(three, 3);
  logic->SetCurrentUser(three, QStringLiteral("Три"));
  EXPECT_EQ(logic->PlaySong(125), Search_Logic::PlayOutcome::kStarted);
  // This user has no settings for song 125 yet, so the switches carry the defaults. The unknown
  // user's call above had none of them.
  EXPECT_EQ(Player_Arguments().join(u' '),
            Karaoke(QStringLiteral("Сто $HOME \"25\".kar")) +
                QStringLiteral(" /U:3 /S:125 /T:0 /O:0 /M:on /V:100 /R:0 /I:0"));
  EXPECT_EQ(Played(three, 125), 1);
  EXPECT_EQ(logic->PlaySong(125), Search_Logic::PlayOutcome::kStarted);
  // The result is dropped on purpose: the call waits for this start and clears its record before
  // the next one.
  Player_Arguments();
  EXPECT_EQ(Played(three, 125), 2);
  // Stored settings become the switches.
  Song_Settings settings;
  // Three fields are changed; the rest keep their defaults and appear below as /O:0, /R:0 and
  // /I:0.
  settings.tempo = -2;
  settings.melody = false;
  settings.volume = 80;
  ASSERT_EQ(Save_Song_Settings(Place(), three, 7, settings), Store_Status::kDone);
  EXPECT_EQ(logic->PlaySong(7), Search_Logic::PlayOutcome::kStarted);
  EXPECT_EQ(Player_Arguments().mid(1).join(u' '),
            QStringLiteral("/U:3 /S:7 /T:-2 /O:0 /M:off /V:80 /R:0 /I:0"));
  // A number beyond the stores: default switches, the true number, not counted.
  EXPECT_EQ(logic->PlaySong(327671), Search_Logic::PlayOutcome::kStarted);
  EXPECT_EQ(Player_Arguments().mid(1).join(u' '),
            QStringLiteral("/U:3 /S:327671 /T:0 /O:0 /M:on /V:100 /R:0 /I:0"));
  // The favourites of the user follow the plays.
  const auto favorites = logic->Fill_Favorites();
  // Three different songs were played, but 327671 was not counted. That leaves 125 with two plays
  // ahead of 7 with one.
  ASSERT_EQ(favorites.size(), 2u);
  EXPECT_EQ(favorites[0].item.number, 125);
  EXPECT_EQ(favorites[0].place, 1);
  EXPECT_EQ(favorites[0].rank, 2);
  EXPECT_EQ(favorites[1].item.number, 7);
  EXPECT_TRUE(prompt_.asked().empty());
}

TEST_F(QueueTest, GoneSongMissingPlayerAndMissingStoreAreReported) {
  auto logic = Started();
  // A song gone from the base: its message, the player never started.
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic->PlaySong(999), Search_Logic::PlayOutcome::kGone);
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Нет песни"));
  EXPECT_EQ(prompt_.asked()[0].text, QStringLiteral("Песня с кодом 999 не найдена в базе данных"));

  // A named user whose store was deleted behind the program: default switches, one message a run.
  const int16_t one = Add_User(Place(), QStringLiteral("Один"), false);
  logic->SetCurrentUser(one, QStringLiteral("Один"));
  ASSERT_TRUE(QFile::remove(installation_.folder() + QStringLiteral("/User1.usr")));
  // One reply is queued for two plays. A second message would have no reply, and would also break
  // the count of two below: one for song 999, one for the store.
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic->PlaySong(8), Search_Logic::PlayOutcome::kStarted);
  EXPECT_EQ(Player_Arguments().mid(1).join(u' '),
            QStringLiteral("/U:1 /S:8 /T:0 /O:0 /M:on /V:100 /R:0 /I:0"));
  EXPECT_EQ(logic->PlaySong(8), Search_Logic::PlayOutcome::kStarted);
  Player_Arguments();
  ASSERT_EQ(prompt_.asked().size(), 2u);
  EXPECT_TRUE(prompt_.asked()[1].text.contains(QStringLiteral("User1.usr")));
  EXPECT_FALSE(QFile::exists(installation_.folder() + QStringLiteral("/User1.usr")));  // never made again

  // No player: its message, nothing counted.
  const int16_t two = Add_User(Place(), QStringLiteral("Два"), false);
  // A new user with an intact store, so that a count of 0 comes from the failed start and not from
  // the missing store above.
  logic->SetCurrentUser(two, QStringLiteral("Два"));
  ASSERT_TRUE(QFile::remove(installation_.folder() + QStringLiteral("/Player/Playdeck")));
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic->PlaySong(7), Search_Logic::PlayOutcome::kPlayerFailed);
  EXPECT_EQ(Played(two, 7), 0);
  ASSERT_EQ(prompt_.asked().size(), 3u);
  EXPECT_TRUE(prompt_.asked()[2].text.contains(QStringLiteral("/Player/Playdeck")));
}

// A stored karaoke name that would lead the player out of Karaoke/ is refused with its message:
// the player never starts and nothing is counted.
TEST_F(QueueTest, KaraokeNameLeavingItsFolderIsRefused) {
  installation_.AddSongs({{9, QStringLiteral("Девять"), 13, 1, 1, {}, QStringLiteral("../../etc/passwd")}});
  const int16_t one = Add_User(Place(), QStringLiteral("Один"), false);
  auto logic = Started();
  logic->SetCurrentUser(one, QStringLiteral("Один"));
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic->PlaySong(9), Search_Logic::PlayOutcome::kPlayerFailed);
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].icon, Prompt_Icon::kCritical);
  // Looks at the file directly, because Player_Arguments would wait its full 30 seconds for a
  // record that must not come.
  EXPECT_FALSE(QFile::exists(installation_.folder() + QStringLiteral("/Player/args")));
  EXPECT_EQ(Played(one, 9), 0);
}

TEST_F(QueueTest, UnknownUsersChartSumsEveryStoreTiesSmallerNumberFirst) {
  const int16_t a = Add_User(Place(), QStringLiteral("А"), false);
  const int16_t b = Add_User(Place(), QStringLiteral("Б"), false);
  auto logic = Started();
  EXPECT_TRUE(logic->Fill_Favorites().empty());  // nobody played anything
  // Over both stores the sums are 321: 3, 7: 2, 8: 2 and 125: 1. Song 7 precedes 8 because equal
  // counts go by the smaller number.
  for (int i = 0; i < 2; ++i) Count_Play(Place(), a, 8);
  Count_Play(Place(), b, 7);
  Count_Play(Place(), b, 7);
  Count_Play(Place(), b, 125);
  Count_Play(Place(), a, 321);  // a song gone from the base keeps its place
  Count_Play(Place(), a, 321);
  Count_Play(Place(), a, 321);
  const auto chart = logic->Fill_Favorites();
  // Song 321 leads with three plays but isn't in the base, so it has no row, yet it still uses up
  // place 1. The list therefore holds three rows, with places 2 to 4.
  ASSERT_EQ(chart.size(), 3u);
  EXPECT_EQ(chart[0].place, 2);
  EXPECT_EQ(chart[0].item.number, 7);
  EXPECT_EQ(chart[0].rank, 2);
  EXPECT_EQ(chart[1].place, 3);
  EXPECT_EQ(chart[1].item.number, 8);
  EXPECT_EQ(chart[2].place, 4);
  EXPECT_EQ(chart[2].item.number, 125);
  EXPECT_EQ(chart[2].rank, 1);
}

// With no songs in the base the favourites stay empty, whatever the stores hold, for the unknown
// user's chart and a named user alike; a song added meanwhile is found at the next fill.
TEST(SearchFavorites, EmptyBaseGivesAnEmptyListWhateverTheStoresHold) {
  // Built by hand, without QueueTest, whose constructor would put songs into the base.
  Scripted_Prompt prompt;
  prompt.Set_Unexpected_Handler([](const std::string& what) { ADD_FAILURE() << what; });
  SearchInstallation installation;
  const Store_Place place{installation.folder(), Database_Password(installation.folder())};
  Ensure_Users_List(place);
  const int16_t one = Add_User(place, QStringLiteral("Один"), false);
  // Counts a song that the base doesn't have yet; this single play is the rank of 1 found at the
  // end.
  Count_Play(place, one, 7);
  Search_Logic logic(installation.folder(), prompt);
  ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
  EXPECT_TRUE(logic.Fill_Favorites().empty());
  logic.SetCurrentUser(one, QStringLiteral("Один"));
  EXPECT_TRUE(logic.Fill_Favorites().empty());
  // The song comes into the base while the program runs: both lists find it.
  installation.AddPerformers({{13, QStringLiteral("Солист"), false, 1, 1}});
  installation.AddAuthors(false, {{1, QStringLiteral("Поэт")}});
  installation.AddAuthors(true, {{1, QStringLiteral("Композитор")}});
  installation.AddSongs({{7, QStringLiteral("Семь"), 13, 1, 1, {}}});
  // The same running logic serves both passes, so a song list remembered from the empty fills
  // above would show up here as a missing row.
  for (const int16_t user : {one, kUnknown_User_Code}) {
    logic.SetCurrentUser(user, QString());
    const auto rows = logic.Fill_Favorites();
    ASSERT_EQ(rows.size(), 1u) << user;
    EXPECT_EQ(rows[0].item.number, 7);
    EXPECT_EQ(rows[0].item.title, QStringLiteral("Семь"));
    EXPECT_EQ(rows[0].rank, 1);
  }
  EXPECT_TRUE(prompt.asked().empty());
}

TEST(SearchDates, CriteriaCaptionsAndCalendarRange) {
  // Both dates stay valid with day and month swapped, so just the exact text shows that the month
  // comes first. Cases 1 and 2 receive d2 as well but must leave it out.
  const QDate d1(2004, 3, 7), d2(2004, 12, 5);
  const struct {
    bool appeared;
    int date_case;
    const char* expected;
  } cases[] = {
      {false, 1, "[Дата занесения в базу] <= #3/7/2004#"},
      {false, 2, "[Дата занесения в базу] >= #3/7/2004#"},
      {false, 3, "[Дата занесения в базу] >= #3/7/2004# and [Дата занесения в базу] <= #12/5/2004#"},
      {true, 1, "[Дата появления на сервере] <= #3/7/2004#"},
      {true, 2, "[Дата появления на сервере] >= #3/7/2004#"},
      {true, 3, "[Дата появления на сервере] >= #3/7/2004# and [Дата появления на сервере] <= #12/5/2004#"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateCriterion(c.appeared, c.date_case, d1, d2), c.expected);
  // Genitive forms, as a Russian date needs after the day number; the array starts at 0, hence m -
  // 1 below.
  const char16_t* const months[] = {u"января", u"февраля", u"марта",    u"апреля",  u"мая",    u"июня",
                                    u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(
        DateCaption(QDate(2004, m, 5)),
        QStringLiteral("Сегодня 5 ") + QString::fromUtf16(months[m - 1]) + QStringLiteral(" 2004 года"));
  EXPECT_EQ(Format_Date(QDate(2004, 3, 7)), QStringLiteral("3/7/2004"));
  // A month before: month ends; a clock before 1 May 1999 clamps.
  EXPECT_EQ(FirstCalendarDate(QDate(2024, 3, 31)), QDate(2024, 2, 29));
  // 31 March less a month has no matching day in February, so the last day is taken: 28 here, 29
  // in the leap year above.
  EXPECT_EQ(FirstCalendarDate(QDate(2023, 3, 31)), QDate(2023, 2, 28));
  // A month earlier is 20 April 1999, before the lower limit, so the limit itself comes back.
  EXPECT_EQ(FirstCalendarDate(QDate(1999, 5, 20)), QDate(1999, 5, 1));
  EXPECT_EQ(FirstCalendarDate(QDate(1990, 1, 1)), QDate(1999, 5, 1));
  // The upper end is clamped as well; with a clock set to 1990 the range shrinks to one day and
  // doesn't turn backwards.
  EXPECT_EQ(LatestDate(QDate(1990, 1, 1)), QDate(1999, 5, 1));
}

TEST_F(QueueTest, DateSearchComparesWithTheStartOfTheDay) {
  auto logic = Started();
  // Sorts the numbers, so the tests don't depend on the order of the search results. The second
  // date matters for case 3 alone.
  const auto numbers = [&](bool appeared, int date_case, QDate a, QDate b = QDate()) {
    std::vector<int64_t> out;
    for (const SongItem& i : logic->Search_By_Dates(DateCriterion(appeared, date_case, a, b)))
      out.push_back(i.number);
    std::sort(out.begin(), out.end());
    return out;
  };
  // A date without a time means midnight: song 7, at 23:59 on the 6th, is within the limit, while
  // 125, at 10:30 on the 7th, is past it.
  EXPECT_EQ(numbers(false, 1, QDate(2004, 3, 7)), std::vector<int64_t>{7});  // up to 7 March, 00:00
  EXPECT_EQ(numbers(false, 2, QDate(2004, 3, 7)), (std::vector<int64_t>{8, 125, 327671}));
  // Song 8 is dated exactly 8 March, 00:00, so it just meets the upper limit; a minute later it
  // would be left out.
  EXPECT_EQ(numbers(false, 3, QDate(2004, 3, 7), QDate(2004, 3, 8)), (std::vector<int64_t>{8, 125}));
  EXPECT_TRUE(numbers(false, 1, QDate(2000, 1, 1)).empty());
  EXPECT_TRUE(numbers(true, 2, QDate(2000, 1, 1)).empty());  // no song has an appearance date
  EXPECT_TRUE(prompt_.asked().empty());
}

// What the plays leave in the user's store, read back by jetdb as a process of its own: one row a
// song with its count and the default settings, settings saved before a play kept, nothing for a
// song no store can hold nor for the unknown user.
TEST_F(QueueTest, PlayCountsReadBackByJetdbMatchThePlays) {
  const int16_t one = Add_User(Place(), QStringLiteral("Один"), false);
  Song_Settings saved;
  saved.tempo = -2;
  saved.volume = 80;
  saved.melody = false;
  ASSERT_EQ(Save_Song_Settings(Place(), one, 8, saved), Store_Status::kDone);
  auto logic = Started();
  // If this play were counted for anybody, song 7 would show 2 below instead of 1.
  EXPECT_EQ(logic->PlaySong(7), Search_Logic::PlayOutcome::kStarted);  // the unknown user
  Player_Arguments();
  logic->SetCurrentUser(one, QStringLiteral("Один"));
  // Song 125 comes twice, to show that a repeated play raises the count in its row and adds no
  // second one.
  for (const int64_t song : {125, 7, 125, 8, 327671}) {
    EXPECT_EQ(logic->PlaySong(song), Search_Logic::PlayOutcome::kStarted) << song;
    Player_Arguments();
  }

  QProcess jetdb;
  jetdb.start(QStringLiteral(SINGARA_BIN_DIR "/jetdb"),
              {QStringLiteral("export"), QStringLiteral("--password"), Place().password,
               installation_.folder() + QStringLiteral("/User1.usr"), QStringLiteral("User")});
  ASSERT_TRUE(jetdb.waitForFinished(60000));
  ASSERT_EQ(jetdb.exitCode(), 0) << jetdb.readAllStandardError().toStdString();
  struct Row {
    int played, tempo, volume;
    bool melody;
    // std::map's comparison needs it for the single EXPECT_EQ on the whole result.
    bool operator==(const Row&) const = default;
  };
  std::map<int, Row> rows;
  // The export is read as one JSON object a line; the newline at the end leaves an empty piece,
  // which is skipped.
  for (const QByteArray& line : jetdb.readAllStandardOutput().split('\n')) {
    if (line.isEmpty()) continue;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    ASSERT_FALSE(o.isEmpty()) << line.toStdString();
    EXPECT_FALSE(o.value(QStringLiteral("Favorite")).toBool());
    // emplace refuses a key that is already there, so a second row for a song fails the test
    // instead of being silently lost in the map.
    EXPECT_TRUE(
        rows.emplace(
                o.value(QStringLiteral("Code")).toInt(),
                Row{o.value(QStringLiteral("Played")).toInt(), o.value(QStringLiteral("Tempo")).toInt(),
                    o.value(QStringLiteral("Volume")).toInt(), o.value(QStringLiteral("Melody")).toBool()})
            .second)
        << "a second row for " << o.value(QStringLiteral("Code")).toInt();
  }
  // Song 8 keeps its saved tempo, volume and melody and gains one play. 327671 has no entry; cut
  // to 16 bits it would turn up as -9.
  const std::map<int, Row> expected{
      {7, {1, 0, 100, true}},
      {8, {1, -2, 80, false}},
      {125, {2, 0, 100, true}},
  };
  EXPECT_EQ(rows, expected);
}

// The profile recorder saving settings of a song while the search program plays it, each in its
// own process on one store: no play and no setting is lost.
TEST_F(QueueTest, ProfileSavingDuringPlaysLosesNoUpdate) {
  const int16_t one = Add_User(Place(), QStringLiteral("Один"), false);
  auto logic = Started();
  logic->SetCurrentUser(one, QStringLiteral("Один"));
  const std::string profile = (installation_.folder() + QStringLiteral("/Profile")).toStdString();
  // Checked before the fork, so a missing program is reported plainly and not as a failed child.
  ASSERT_TRUE(QFile::exists(QString::fromStdString(profile)));
  constexpr int kRounds = 15;
  // The child leaves through _exit on both paths, so it never returns into gtest or runs the
  // fixture's destructors on the installation it shares with the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0; i < kRounds; ++i) {
      // The tempo cycles through 0, 1 and 2, so successive saves differ, while the volume stays at
      // 90 and can be checked however the two processes interleave.
      const testing::Exit e = testing::Run(profile, {"/U:1", "/S:7", "/T:" + std::to_string(i % 3), "/V:90"});
      if (!e.Normal_Zero()) ::_exit(1);
    }
    ::_exit(0);
  }
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(logic->PlaySong(7), Search_Logic::PlayOutcome::kStarted);
    Player_Arguments();
  }
  // The final checks must wait for the child, which may still be saving after the last play.
  EXPECT_TRUE(testing::Wait_For(child).Normal_Zero());
  // If a save wrote back a row read before a play, that play would vanish and the count would be
  // below 15.
  EXPECT_EQ(Played(one, 7), kRounds);
  EXPECT_TRUE(logic->SwitchText(7).contains(QStringLiteral("/V:90")));
}

}  // namespace
}  // namespace singara
