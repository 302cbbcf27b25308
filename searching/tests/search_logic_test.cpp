// The search program's logic over real installations, answered by a Scripted_Prompt: start-up,
// the performer trees and author lists, the words search with its lyrics files, lyrics, queue
// entries; the folding and sorting rules; Arrange_Controls.
#include "Search_Logic.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "Module_IniFunc.h"
#include "Search_Layout.h"
#include "jet/status.h"
#include "scripted_prompt.h"
#include "search_fixture.h"
#include "user_store.h"

namespace singara {
namespace {

using testing::PerformerRow;
using testing::SearchInstallation;
using testing::Song_Row;

// Keeps the order of the list, so tests compare it directly where one song or none is expected, or
// use just its size.
std::vector<int64_t> Numbers(const std::vector<SongItem>& items) {
  std::vector<int64_t> out;
  for (const SongItem& i : items) out.push_back(i.number);
  return out;
}

// The numbers in ascending order (for lists in the order of the query, which is the engine's).
std::vector<int64_t> SortedNumbers(const std::vector<SongItem>& items) {
  std::vector<int64_t> out = Numbers(items);
  // Duplicates are kept on purpose: a song listed twice would give {4, 4, 5} and fail against {4,
  // 5}.
  std::sort(out.begin(), out.end());
  return out;
}

// A tree as "key<parent key" lines, in node order.
QStringList TreeLines(const std::vector<TreeNode>& tree) {
  QStringList out;
  // A parent is an index into the same vector, and a negative one marks a top node. Server 1 gives
  // "P1< Сайт", with nothing after the sign; performer 25 in group 4 gives "S25<P4 Гость".
  for (const TreeNode& n : tree)
    out << n.key + u'<' + (n.parent < 0 ? QString() : tree[static_cast<size_t>(n.parent)].key) + u' ' +
               n.text;
  return out;
}

// Gives each test one prompt that both answers the program and records what it asked.
class SearchLogicTest : public ::testing::Test {
 protected:
  SearchLogicTest() {
    // Whatever the prompt reports as unexpected becomes a test failure, so a message box nobody
    // planned for cannot pass unnoticed.
    prompt_.Set_Unexpected_Handler([](const std::string& what) { ADD_FAILURE() << what; });
  }
  Scripted_Prompt prompt_;
};

// The catalogue of the tree cases: a group with a songless member, an empty group, a songless
// performer, a performer under a non-group, a group whose key is also a server's key, a server
// without rows kept because a song's performer code equals its id, and a server not followed.
class TreeTest : public SearchLogicTest {
 protected:
  TreeTest()
      : installation_({{1, QStringLiteral("Сайт"), QStringLiteral("http://a/"), true},
                       {2, QStringLiteral("Второй"), QStringLiteral("http://b/"), true},
                       {3, QStringLiteral("Выключен"), QStringLiteral("http://c/"), false},
                       {4, QStringLiteral("Четвёртый"), QStringLiteral("http://d/"), true},
                       {5, QStringLiteral("Пустой"), QStringLiteral("http://e/"), true}}) {
    // The fourth value is a server id for rows such as 11 and 13 and a performer code for rows
    // such as 21 and 24. Codes 2 and 4 repeat server ids deliberately, to show how the two kinds
    // of number meet in the tree.
    installation_.AddPerformers({
        {11, QStringLiteral("Хоры"), true, 1, 1},
        {21, QStringLiteral("Бас"), false, 11, 1},
        {22, QStringLiteral("Альт"), false, 11, 1},
        {12, QStringLiteral("Пустая"), true, 1, 1},
        {23, QStringLiteral("Тишина"), false, 12, 1},
        {13, QStringLiteral("Солист"), false, 1, 1},
        {14, QStringLiteral("Молчун"), false, 1, 1},
        {24, QStringLiteral("Подголосок"), false, 13, 1},
        {2, QStringLiteral("Двойка"), false, 13, 1},
        {4, QStringLiteral("Группа"), true, 1, 1},
        {25, QStringLiteral("Гость"), false, 4, 1},
        {31, QStringLiteral("Чужой"), false, 3, 3},
    });
    // Codes 1 and 4 share one name, to test namesakes; lyricist 2 and composer 2 get no song
    // below, so they must stay out of the author lists.
    installation_.AddAuthors(false, {{1, QStringLiteral("Д'Артаньян")},
                                     {2, QStringLiteral("Без песен")},
                                     {3, QStringLiteral("Асеев")},
                                     {4, QStringLiteral("Д'Артаньян")}});
    installation_.AddAuthors(true, {{1, QStringLiteral("Шаинский")}, {2, QStringLiteral("Немой")}});
    // These songs decide what survives pruning: 101 keeps performer 21 and so group 11, while 22,
    // 23 and 14 have none and drop out. The closing {} means no lyrics file, so none has to be
    // written.
    installation_.AddSongs({
        {101, QStringLiteral("Бас поёт"), 21, 1, 1, {}},
        {102, QStringLiteral("Соло"), 13, 3, 1, {}},
        {103, QStringLiteral("Подпевка"), 24, 1, 1, {}},
        {104, QStringLiteral("Двойка"), 2, 4, 1, {}},
        {105, QStringLiteral("Гостевая"), 25, 3, 1, {}},
        {106, QStringLiteral("Чужая"), 31, 3, 1, {}},
        {107, QStringLiteral("Ещё соло"), 13, 1, 1, {}},
    });
  }
  // Destroyed after the test body ends, so a Search_Logic local to the test is gone before its
  // folder is deleted.
  SearchInstallation installation_;
};

TEST_F(TreeTest, TreesAreBuiltPrunedAndAlikeWithPerRowQueriesOrDistinctSets) {
  // The order is part of the check: each node is followed by its children, and siblings go by name
  // (Группа, Солист, Хоры). Servers and groups have P keys, performers S keys. Performer 24 has a
  // song but hangs under 13, which is not a group, so it is absent.
  const QStringList expected = {
      QStringLiteral("P1< Сайт"),      QStringLiteral("P4<P1 Группа"), QStringLiteral("S25<P4 Гость"),
      QStringLiteral("S13<P1 Солист"), QStringLiteral("P11<P1 Хоры"),  QStringLiteral("S21<P11 Бас"),
      QStringLiteral("P2< Второй"),
  };
  // Both ways of building must give the same tree, progress and lists, so all the expectations
  // below run for each of them on the same base.
  for (const bool per_row : {false, true}) {
    SCOPED_TRACE(per_row);
    Search_Logic logic(installation_.folder(), prompt_);
    std::vector<int> values;
    int maximum = 0;
    QStringList labels;
    ASSERT_EQ(logic.Start(
                  [&](const QString& label, int value, int max) {
                    // A label is noted when it differs from the last one noted. One that came back
                    // later would be added again and break the comparison with the three expected
                    // labels.
                    if (labels.isEmpty() || labels.back() != label) labels << label;
                    values.push_back(value);
                    maximum = max;
                  },
                  per_row),
              Search_Logic::StartOutcome::kRun);
    EXPECT_EQ(TreeLines(logic.Tree()), expected);
    // 12 performers + 4 lyricists + 2 composers + 1.
    EXPECT_EQ(maximum, 19);
    // Progress may repeat a value but must not run backwards, and it need not reach the maximum.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LE(values.back(), maximum);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Инициализация базы данных"),
                                   QStringLiteral("Подготовка списка исполнителей"),
                                   QStringLiteral("Подготовка списка авторов песен")}));
    // Names of authors with songs, by name; namesakes appear once per row, as the rows are.
    EXPECT_EQ(logic.Lyricists(), (QStringList{QStringLiteral("Асеев"), QStringLiteral("Д'Артаньян"),
                                              QStringLiteral("Д'Артаньян")}));
    // Composer 2 has no songs and is left out.
    EXPECT_EQ(logic.Composers(), QStringList{QStringLiteral("Шаинский")});
    // The version text is split at its dots: 4.5.6 would show as version 4.5, revision 6. No users
    // list was made here, so the title names the unknown user.
    EXPECT_EQ(logic.Title(), QStringLiteral("Поиск песен - Версия ") + Version_Text().section(u'.', 0, 0) +
                                 u'.' + Version_Text().section(u'.', 1, 1) + QStringLiteral("  ревизия ") +
                                 Version_Text().section(u'.', 2, 2) +
                                 QStringLiteral(". Пользователь - Неизвестный"));
  }
  EXPECT_TRUE(prompt_.asked().empty());
}

TEST_F(TreeTest, PerformerClickListsSongsOnceAndIgnoresOtherNodes) {
  Search_Logic logic(installation_.folder(), prompt_);
  // An empty progress callback is allowed; Start has to run without calling it.
  ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
  // P11 is a group and P1 a server. Such a click gives no value at all, which differs from an
  // empty list: the songs shown stay as they are.
  EXPECT_FALSE(logic.List_Performer_Songs(QStringLiteral("P11")));
  EXPECT_FALSE(logic.List_Performer_Songs(QStringLiteral("P1")));
  const auto songs = logic.List_Performer_Songs(QStringLiteral("S13"));
  ASSERT_TRUE(songs);
  EXPECT_EQ(SortedNumbers(*songs), (std::vector<int64_t>{102, 107}));
  // The query does not promise an order, so song 102 is picked by its number from either place.
  const SongItem& solo = (*songs)[0].number == 102 ? (*songs)[0] : (*songs)[1];
  // Columns 1 to 5 hold title, performer, lyricist, composer and number. The names must come from
  // the right tables: performer 13, lyricist 3 and composer 1 here.
  EXPECT_EQ(solo.Text(1), QStringLiteral("Соло"));
  EXPECT_EQ(solo.Text(2), QStringLiteral("Солист"));
  EXPECT_EQ(solo.Text(3), QStringLiteral("Асеев"));
  EXPECT_EQ(solo.Text(4), QStringLiteral("Шаинский"));
  EXPECT_EQ(solo.Text(5), QStringLiteral("102"));
  // The same performer again (from either tree) changes nothing; another one does.
  EXPECT_FALSE(logic.List_Performer_Songs(QStringLiteral("S13")));
  // The repeated click leaves the remembered key in place, which is what the next click is
  // compared with.
  EXPECT_EQ(logic.Previous_Selection(), QStringLiteral("S13"));
  EXPECT_EQ(Numbers(logic.List_Performer_Songs(QStringLiteral("S21")).value()), std::vector<int64_t>{101});
}

TEST_F(TreeTest, AuthorSongsAreFoundByNameWithApostrophesAndNamesakesTogether) {
  Search_Logic logic(installation_.folder(), prompt_);
  ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
  // The search goes by name, so it joins two codes: lyricist 1 wrote 101, 103 and 107, lyricist 4
  // wrote 104. Song 103 is found although its performer is not in the tree.
  EXPECT_EQ(SortedNumbers(
                logic.List_Author_Songs(Search_Logic::AuthorKind::kLyricist, QStringLiteral("Д'Артаньян"))),
            (std::vector<int64_t>{101, 103, 104, 107}));
  // All seven songs have composer 1, and song 106 counts too, although its performer belongs to
  // server 3, which is not followed.
  EXPECT_EQ(Numbers(logic.List_Author_Songs(Search_Logic::AuthorKind::kComposer, QStringLiteral("Шаинский")))
                .size(),
            7u);
  // The apostrophes have to be taken as part of the name. Read as part of the condition, 'a'='a'
  // would hold for every row and the list would not be empty.
  EXPECT_TRUE(
      logic.List_Author_Songs(Search_Logic::AuthorKind::kLyricist, QStringLiteral("x' OR 'a'='a")).empty());
  EXPECT_TRUE(prompt_.asked().empty());
}

TEST_F(SearchLogicTest, NoFollowedServerEndsBeforeTheWindow) {
  SearchInstallation installation({{1, QStringLiteral("Сайт"), QStringLiteral("http://a/"), false}});
  Search_Logic logic(installation.folder(), prompt_);
  // Answers are queued before Start, because the box is shown and answered inside that call.
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic.Start({}), Search_Logic::StartOutcome::kNoServer);
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Фатальная ошибка конфигурации"));
  EXPECT_EQ(prompt_.asked()[0].icon, Prompt_Icon::kCritical);
  EXPECT_EQ(
      prompt_.asked()[0].text,
      QStringLiteral("Не поддерживается ни один из серверов, откройте программу конфигурации и включите "
                     "поддержку хотя бы одного из серверов"));
}

TEST_F(SearchLogicTest, BaseThatCannotOpenIsAFatalError) {
  SearchInstallation installation;
  // The rest of the installation stays, so the failure comes from opening the base itself.
  ASSERT_TRUE(QFile::remove(installation.folder() + QStringLiteral("/SingaraBase.mdb")));
  Search_Logic logic(installation.folder(), prompt_);
  prompt_.Answer(Prompt_Answer::kOk);
  EXPECT_EQ(logic.Start({}), Search_Logic::StartOutcome::kBaseFailed);
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Ошибка"));
  // 3024 is the engine's number for a file it cannot find. The wording after it is left unchecked.
  EXPECT_TRUE(prompt_.asked()[0].text.startsWith(QStringLiteral("Фатальная ошибка 3024: ")))
      << prompt_.asked()[0].text.toStdString();
}

// Start-up with the users list: the default user's password, and a damaged list.
TEST_F(SearchLogicTest, DefaultUserLogsInWithPasswordOrFallsBackToUnknown) {
  SearchInstallation installation;
  // The list is made under the installation's own database password; under another one Start
  // reports error 3031, as the next test shows.
  const Store_Place place{installation.folder(), Database_Password(installation.folder())};
  Ensure_Users_List(place);
  // The user added with `true` is the one Start asks for a password. The code returned here is
  // needed for Set_Password and for the check of the current user below.
  const int16_t anya = Add_User(place, QStringLiteral("Аня"), true);
  Set_Password(place, anya, QStringLiteral("секрет"));
  const struct {
    std::optional<QString> typed;
    QString user;
  } cases[] = {
      {QStringLiteral("секрет"), QStringLiteral("Аня")},
      {QStringLiteral("неверно"), QStringLiteral("Неизвестный")},
      {std::nullopt, QStringLiteral("Неизвестный")},  // Cancel counts as an empty entry
  };
  for (const auto& c : cases) {
    // A new prompt for each case, so that asked() counts the boxes of this run alone.
    Scripted_Prompt prompt;
    prompt.Enter(c.typed);
    // A wrong or cancelled password brings up a second box, which needs its own answer; a right
    // one must not.
    if (c.user != QStringLiteral("Аня")) prompt.Answer(Prompt_Answer::kOk);
    Search_Logic logic(installation.folder(), prompt);
    ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
    EXPECT_EQ(logic.CurrentUserName(), c.user);
    // The unknown user has code 0.
    EXPECT_EQ(logic.Current_User_Code(), c.user == QStringLiteral("Аня") ? anya : 0);
    EXPECT_TRUE(logic.Title().endsWith(QStringLiteral(". Пользователь - ") + c.user));
    ASSERT_GE(prompt.asked().size(), 1u);
    // The third case still asks for Аня after the second run ended as the unknown user, so falling
    // back does not change the stored default.
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Пользователь Аня"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Введите ваш пароль"));
    EXPECT_EQ(prompt.asked()[0].echo, Prompt_Echo::kPassword);
    if (c.user != QStringLiteral("Аня")) {
      ASSERT_EQ(prompt.asked().size(), 2u);
      EXPECT_EQ(prompt.asked()[1].title, QStringLiteral("Неправильный пароль"));
      EXPECT_EQ(prompt.asked()[1].icon, Prompt_Icon::kCritical);
      EXPECT_EQ(prompt.asked()[1].text,
                QStringLiteral("Вы ввели неправильный пароль, поэтому пользователь изменен на неизвестный"));
    }
  }
}

// A users list the program cannot use — damaged, or made under another database password — is a
// fatal error with the engine's number; the program runs as the unknown user and the file is
// left byte for byte as it was.
TEST_F(SearchLogicTest, UnusableUsersListIsReportedAndLeftUntouched) {
  const struct {
    const char* what;
    std::function<void(const QString& folder)> make;
    QString text_start;
  } cases[] = {
      {"damaged",
       [](const QString& folder) {
         QFile f(folder + QStringLiteral("/Users.usr"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // Plain filler with no structure of a database. Which error number the engine gives for
         // it is not fixed by the test, hence the text start without one.
         f.write(QByteArray(8192, 'x'));
       },
       QStringLiteral("Фатальная ошибка ")},
      {"another password",
       [](const QString& folder) {
         // A well-formed list that differs in its password alone, so the error must be 3031, the
         // engine's number for a wrong password.
         const Store_Place other{folder, QStringLiteral("Другой")};
         Ensure_Users_List(other);
         Add_User(other, QStringLiteral("Аня"), true);
       },
       QStringLiteral("Фатальная ошибка 3031: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SearchInstallation installation;
    const QString users = installation.folder() + QStringLiteral("/Users.usr");
    c.make(installation.folder());
    QFile f(users);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Taken before Start, so that a change made at start-up or at closing shows up in the
    // comparison at the end.
    const QByteArray before = f.readAll();
    f.close();
    Scripted_Prompt prompt;
    prompt.Answer(Prompt_Answer::kOk);
    Search_Logic logic(installation.folder(), prompt);
    ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
    // One box in all: with no usable list there is no default user, and so no password question.
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_TRUE(prompt.asked()[0].text.startsWith(c.text_start)) << prompt.asked()[0].text.toStdString();
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(logic.CurrentUserName(), QStringLiteral("Неизвестный"));
    // The program is closed before the file is read again, to catch anything written on the way
    // out.
    logic.Close(0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
  }
}

TEST_F(SearchLogicTest, WindowStateIsReadClampedAndWrittenAtClose) {
  SearchInstallation installation;
  const QString ini = installation.folder() + QStringLiteral("/Singara.ini");
  // The valid states are 0, 1 and 2. A number outside them or a text that is no number becomes 0
  // rather than the nearest state (3 gives 0, not 2), and blanks around the number are ignored.
  const std::pair<const char*, int> cases[] = {{"2", 2},  {"1", 1}, {"0", 0},  {"3", 0},
                                               {"-1", 0}, {"x", 0}, {" 2 ", 2}};
  for (const auto& [stored, state] : cases) {
    Write_Setting(ini, QStringLiteral("General"), QStringLiteral("SearchWindowState"),
                  QString::fromLatin1(stored));
    // A new object for each value, since the state is taken from the settings file at start-up.
    Search_Logic logic(installation.folder(), prompt_);
    ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
    EXPECT_EQ(logic.WindowState(), state) << stored;
  }
  Search_Logic logic(installation.folder(), prompt_);
  ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
  // The state to store is handed in by the caller; it is not the one read at start-up.
  logic.Close(2);
  EXPECT_EQ(Read_Setting(ini, QStringLiteral("General"), QStringLiteral("SearchWindowState"), QString()),
            QStringLiteral("2"));
}

TEST(SearchRules, LowerCaseFoldsLatinAndWindows1251CyrillicOnly) {
  // Checks the Cyrillic letters outside the Russian alphabet one by one, because in Windows-1251
  // they do not sit at one common distance from their small forms.
  EXPECT_EQ(FoldLower(QStringLiteral("ЛЮБОВЬ Ёлка ABC Ђ Ѓ Є Ѕ І Ї Ј Љ Њ Ћ Ќ Ў Џ Ґ")),
            QStringLiteral("любовь ёлка abc ђ ѓ є ѕ і ї ј љ њ ћ ќ ў џ ґ"));
  // Letters beyond the code page and beyond these alphabets stay as typed.
  EXPECT_EQ(FoldLower(QStringLiteral("ÀÉ Σ Ѝ Ѐ")), QStringLiteral("ÀÉ Σ Ѝ Ѐ"));
  // The byte folding is the same mapping over Windows-1251.
  const QString all_capitals = QStringLiteral("ABCXYZАБВЭЮЯЁЂЃЄЅІЇЈЉЊЋЌЎЏҐ");
  std::string bytes = Encode_1251(all_capitals).toStdString();
  // Folds the string in place, byte by byte; one letter is one byte here, so the length stays the
  // same.
  FoldLower1251(bytes);
  // Ties the two foldings together: a letter changed in one and not in the other fails here. All
  // these capitals exist in the code page, so encoding loses nothing.
  EXPECT_EQ(Decode_1251(QByteArray::fromStdString(bytes)), FoldLower(all_capitals));
}

TEST(SearchRules, ListTextsCompareIgnoringCaseInRussianOrderDigitsAsText) {
  // Each pair is smaller first. "10" precedes "9" because 1 precedes 9 as a character. "ель"
  // before "Ёлка" shows that ё is a letter of its own after е: treated as equal, the pair would be
  // decided by ь against к and turn round.
  const std::vector<std::pair<const char*, const char*>> ordered = {
      {"10", "9"}, {"а", "Б"}, {"Е", "ё"}, {"ё", "Ж"}, {"ель", "Ёлка"}, {"Z", "а"}, {"аб", "абв"}};
  for (const auto& [a, b] : ordered) {
    // Both directions are checked, since sorting needs a comparison that agrees with itself when
    // the arguments are swapped.
    EXPECT_LT(CompareListTexts(QString::fromUtf8(a), QString::fromUtf8(b)), 0) << a << " " << b;
    EXPECT_GT(CompareListTexts(QString::fromUtf8(b), QString::fromUtf8(a)), 0) << a << " " << b;
  }
  EXPECT_EQ(CompareListTexts(QStringLiteral("ЛЮБОВЬ"), QStringLiteral("любовь")), 0);
}

// The words search over titles and lyrics files.
class WordsTest : public SearchLogicTest {
 protected:
  WordsTest() {
    installation_.AddPerformers({{13, QStringLiteral("Солист"), false, 1, 1}});
    installation_.AddAuthors(false, {{1, QStringLiteral("Поэт")}});
    installation_.AddAuthors(true, {{1, QStringLiteral("Композитор")}});
    // Song 2 names its file in capitals while the file on disk is 2.txt. Song 6 has an apostrophe
    // and quotes in the file name. Number 327671 does not fit 16 bits; cut to them it would become
    // -9.
    installation_.AddSongs({
        {1, QStringLiteral("ЛЮБОВЬ"), 13, 1, 1, QStringLiteral("1.txt")},
        {2, QStringLiteral("любовь моя"), 13, 1, 1, QStringLiteral("2.TXT")},
        {3, QStringLiteral("Зеленый сад"), 13, 1, 1, QStringLiteral("3.txt")},
        {4, QStringLiteral("Дождь и снег"), 13, 1, 1, QStringLiteral("4.txt")},
        {5, QStringLiteral("Снег"), 13, 1, 1, QStringLiteral("5.txt")},
        {6, QStringLiteral("Д'Артаньян"), 13, 1, 1, QStringLiteral("Д'Артаньян \"6\".txt")},
        {327671, QStringLiteral("Большой номер"), 13, 1, 1, QStringLiteral("big.txt")},
    });
    // Puts the two words on different lines, which tells a search for both words apart from a
    // search for one phrase.
    installation_.WriteLyrics(QStringLiteral("1.txt"),
                              {QStringLiteral("Ночь и ДОЖДЬ"), QStringLiteral("снег")});
    installation_.WriteLyrics(QStringLiteral("2.txt"), {QStringLiteral("Ёжик в тумане")});
    installation_.WriteLyrics(QStringLiteral("3.txt"), {QStringLiteral("ночь"), QStringLiteral("и дождь")});
    // CR alone, LF alone, a NUL, the undefined byte 0x98, no line end at the close.
    installation_.WriteLyricsBytes(
        QStringLiteral("4.txt"), Encode_1251(QStringLiteral("перв")) + QByteArray("\r", 1) +
                                     Encode_1251(QStringLiteral("ая строка\nвто")) + QByteArray("\0\x98", 2) +
                                     Encode_1251(QStringLiteral("рая")));
    installation_.WriteLyrics(QStringLiteral("5.txt"), {QStringLiteral("ёлка")});
    installation_.WriteLyrics(QStringLiteral("Д'Артаньян \"6\".txt"), {QStringLiteral("шпага")});
    installation_.WriteLyrics(QStringLiteral("big.txt"), {QStringLiteral("много")});
  }

  // Starts a new Search_Logic for every search, so files changed by the test beforehand are seen.
  // It returns a value, so it can use EXPECT but not ASSERT.
  WordsResult Run(const QString& w1, const QString& w2, int mode, bool titles, bool lyrics) {
    Search_Logic logic(installation_.folder(), prompt_);
    EXPECT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
    return logic.SearchWords(WordsRequest{w1, w2, mode, titles, lyrics});
  }

  SearchInstallation installation_;
};

TEST_F(WordsTest, TitlesAndLyricsMatchByModeCaseIgnoredEachSongOnce) {
  // Mode 1 looks for the first word, 2 for songs with both words and 3 for songs with either. A
  // word must lie within one line: "ночь и дождь" finds song 1 but not song 3, where a line end
  // splits it.
  const struct {
    const char16_t* w1;
    const char16_t* w2;
    int mode;
    bool titles, lyrics;
    std::vector<int64_t> expected;
    // The mode the search really ran in, which differs from the one asked for when the second word
    // is empty: 2 becomes 1.
    int mode_used;
  } cases[] = {
      {u"Любовь", u"", 1, true, false, {1, 2}, 1},
      {u"лен", u"", 1, true, false, {3}, 1},  // a plain substring
      {u"дождь", u"снег", 3, true, false, {4, 5}, 3},
      {u"дождь", u"снег", 2, true, false, {4}, 2},
      {u"снег", u"", 2, true, false, {4, 5}, 1},    // "и" without a second word searches the first alone
      {u"дождь", u"снег", 2, false, true, {1}, 2},  // both words, different lines
      {u"ночь", u"дождь", 2, false, true, {1, 3}, 2},
      {u"ночь и дождь", u"", 1, false, true, {1}, 1},  // blanks belong to the word
      {u"ЕЖИК", u"", 1, false, true, {}, 1},           // Ё is not Е
      {u"ЁЖИК", u"", 1, false, true, {2}, 1},
      {u"первая", u"", 1, false, true, {}, 1},
      {u"ая строка", u"", 1, false, true, {4}, 1},
      {u"торая", u"", 1, false, true, {}, 1},  // the NUL and 0x98 stay inside the line
      {u"рая", u"", 1, false, true, {4}, 1},
      {u"\uFFFDрая", u"", 1, false, true, {}, 1},   // a character the code page lacks
      {u"снег", u"", 1, true, true, {1, 4, 5}, 1},  // song 4's title, song 1's lyrics, song 5 both: once
      {u"шпага", u"", 1, false, true, {6}, 1},
      {u"много", u"", 1, false, true, {327671}, 1},
      {u"снег", u"", 1, false, false, {}, 1},  // neither box: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.w1).toStdString() + " / " + QString::fromUtf16(c.w2).toStdString());
    const WordsResult r = Run(QString::fromUtf16(c.w1), QString::fromUtf16(c.w2), c.mode, c.titles, c.lyrics);
    // True even when nothing is found or no box is ticked; it tells whether the request was
    // accepted, not whether it had results.
    EXPECT_TRUE(r.searched);
    EXPECT_EQ(r.mode, c.mode_used);
    EXPECT_EQ(SortedNumbers(r.items), c.expected);
  }
  EXPECT_TRUE(prompt_.asked().empty());
  // Without a first word nothing is searched, although the second is given and mode 3 would accept
  // either.
  EXPECT_FALSE(Run(QString(), QStringLiteral("снег"), 3, true, true).searched);
}

TEST_F(WordsTest, MissingLyricsFilesAreReportedOnceWithTheirCountAndTheSearchGoesOn) {
  // First of three ways for lyrics to be unreadable: the file is gone, a folder stands in its
  // place, or the name points outside the lyrics folder.
  ASSERT_TRUE(QFile::remove(installation_.LyricsPath(QStringLiteral("1.txt"))));
  ASSERT_TRUE(QDir(installation_.folder() + QStringLiteral("/Lyrics"))
                  .rename(QStringLiteral("3.txt"), QStringLiteral("3.dir")));
  // The name exists on disk but cannot be opened as a file, so a mere test for existence would not
  // be enough.
  ASSERT_TRUE(QDir(installation_.folder() + QStringLiteral("/Lyrics")).mkdir(QStringLiteral("3.txt")));
  // A name from the base that would leave the folder is never opened.
  installation_.AddSongs({{7, QStringLiteral("Побег"), 13, 1, 1, QStringLiteral("../Singara.ini")}});
  // Puts the searched word into the settings file. If that file were read as lyrics, song 7 would
  // turn up in the results.
  Write_Setting(installation_.folder() + QStringLiteral("/Singara.ini"), QStringLiteral("General"),
                QStringLiteral("x"), QStringLiteral("снег"));
  // A single answer for three unreadable files: the box must come once, not per file.
  prompt_.Answer(Prompt_Answer::kOk);
  const WordsResult r = Run(QStringLiteral("снег"), QString(), 1, true, true);
  // Songs 4 and 5 match by title. Song 1 would have matched by its lyrics, but its file is gone.
  EXPECT_EQ(SortedNumbers(r.items), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(r.missing_files, 3);
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Нет файла"));
  EXPECT_EQ(prompt_.asked()[0].buttons, Prompt_Buttons::kOk);
  // The text names the first file that failed, 1.txt, and gives the total of 3 in its last line.
  EXPECT_EQ(prompt_.asked()[0].text, QStringLiteral("Ошибка. Файл ") + installation_.folder() +
                                         QStringLiteral("/Lyrics/1.txt отсутствует на диске. Необходимо "
                                                        "восстановление базы данных\nОтсутствует файлов: 3"));
}

TEST_F(WordsTest, LongLinesAreSearchedAcrossReadBlocks) {
  // 3 MB on one line, the word straddling a block boundary; then a word in the next line.
  QByteArray big(3 << 20, 'a');
  const QByteArray word = Encode_1251(QStringLiteral("ЗВЕЗДА"));
  // The word takes six bytes from offset 65533, so three lie before the 65536 mark and three after
  // it. A search that looked at each block alone would miss it.
  big.replace((1 << 16) - 3, word.size(), word);
  // The first line ends in a and the next begins with b, so "ab" would be found if the line break
  // were skipped when blocks are joined.
  big += "\nb";
  installation_.WriteLyricsBytes(QStringLiteral("5.txt"), big);
  EXPECT_EQ(Numbers(Run(QStringLiteral("звезда"), QString(), 1, false, true).items), std::vector<int64_t>{5});
  EXPECT_EQ(Numbers(Run(QStringLiteral("ab"), QString(), 1, false, true).items), std::vector<int64_t>{});
}

TEST_F(WordsTest, LyricsAreShownLineByLineAndQueueEntriesNamedAndMissingSkipped) {
  Search_Logic logic(installation_.folder(), prompt_);
  ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
  // A lone CR and a lone LF each end a line. The NUL stays in the text as character 0, and byte
  // 0x98, which the code page leaves undefined, is shown as U+FFFD.
  EXPECT_EQ(logic.Show_Lyrics(4).value(),
            (QStringList{QStringLiteral("перв"), QStringLiteral("ая строка"),
                         QStringLiteral("вто") + QChar(0) + QChar(0xFFFD) + QStringLiteral("рая")}));
  EXPECT_EQ(logic.Show_Lyrics(2).value(),
            QStringList{QStringLiteral("Ёжик в тумане")});  // "2.TXT" found as 2.txt
  EXPECT_FALSE(logic.Show_Lyrics(999));                     // gone from the base: nothing, no message
  EXPECT_TRUE(prompt_.asked().empty());
  ASSERT_TRUE(QFile::remove(installation_.LyricsPath(QStringLiteral("5.txt"))));
  prompt_.Answer(Prompt_Answer::kOk);
  // Also no value, but this time with a message: the song is in the base and its file is not on
  // disk.
  EXPECT_FALSE(logic.Show_Lyrics(5));
  ASSERT_EQ(prompt_.asked().size(), 1u);
  EXPECT_EQ(prompt_.asked()[0].title, QStringLiteral("Нет файла"));

  // The order and the repeated 6 are kept, since a song may be queued twice; 999 is not in the
  // base and drops out, leaving three entries.
  const std::vector<QueueEntry> entries = logic.QueueEntries({6, 999, 327671, 6});
  ASSERT_EQ(entries.size(), 3u);
  // The doubled blanks and the blank before the comma belong to the expected text.
  EXPECT_EQ(entries[0].text, QStringLiteral("Песня  Д'Артаньян , исполнитель -  Солист"));
  EXPECT_EQ(entries[0].number, 6);
  EXPECT_EQ(entries[1].number, 327671);
  EXPECT_EQ(entries[2].number, 6);
}

TEST(SearchLayoutRules, ArrangeControlsFollowsTheWindowSize) {
  // 800 × 600 pixels at 15 twips a pixel.
  const Search_Layout l = Arrange_Controls(12000, 9000, WindowState::kNormal);
  // The width is 12000 - 360 = 11640. The frame starts at 6320 and is 2560 high, so it ends at
  // 8880, 120 above the bottom.
  EXPECT_EQ(l.queue_frame, QRect(120, 6320, 11640, 2560));
  EXPECT_EQ(l.command3.left(), 11640 - 3480);
  EXPECT_EQ(l.list1.width(), 11640 - 3480 - 120 - 120);
  // Starts at 120 and is 6200 high, so it meets the queue frame at 6320.
  EXPECT_EQ(l.tab, QRect(120, 120, 11640, 6200));
  // Integer division: 5720 * 42 = 240240, and the remainder of the division by 100 is dropped.
  const int rh = (6200 - 480) * 42 / 100;  // 2402
  EXPECT_EQ(l.results_frame0, QRect(120, 6200 - rh - 120, 11400, rh));
  EXPECT_EQ(l.list_view5.size(), QSize(11160, rh - 360));
  // The columns add up to 10800, which is 360 less than the list's width of 11160. The shares are
  // 34, three times 19.5 and 7.5 percent.
  EXPECT_EQ(l.results_columns, (std::array<int, 5>{3672, 2106, 2106, 2106, 810}));
  EXPECT_EQ(l.tree1.width(), (11640 - 480) / 3);
  EXPECT_EQ(l.tree2.left(), l.tree1.left() + l.tree1.width() + 120);
  EXPECT_EQ(l.lyrics_frame0.height(), l.tree1.height() + 240);
  // Two thirds of the inner width: 11280 / 3 = 3760, doubled to 7520. Dividing before doubling
  // matters for sizes that do not divide evenly.
  EXPECT_EQ(l.authors_frame.width(), 2 * ((11640 - 360) / 3));
  EXPECT_EQ(l.list5.left(), l.list4.left() + l.list4.width() + 120);
  EXPECT_EQ(l.option1_1.left(), l.list5.left());
  // The two word boxes share what is left after 1060 for gaps and the controls between them; the
  // second starts 840 after the end of the first.
  EXPECT_EQ(l.text1.width(), (l.words_frame.width() - 1060) / 2);
  EXPECT_EQ(l.text2.left(), l.text1.left() + l.text1.width() + 840);
  EXPECT_EQ(l.command1.left(), l.text2.left());
  EXPECT_EQ(l.results_frame2.height(), l.queue_frame.top() - l.results_frame2.top() - 240);
  EXPECT_EQ(l.favorites_frame.size(), QSize(11400, 5600));
  // 8630 / 4 is cut to 2157. The columns 660, 800, 2557, 2157, 1957, 1957 and 630 make 10718,
  // below the 11040 available.
  const int w = (11040 - 2410) / 4;
  EXPECT_EQ(l.favorites_columns, (std::array<int, 7>{660, 800, w + 400, w, w - 200, w - 200, 630}));

  // Below 640 × 467 pixels a normal window snaps back; a maximized one does not.
  const Search_Layout small = Arrange_Controls(3000, 2000, WindowState::kNormal);
  // The least size is counted in pixels and returned in twips: 640 * 15 = 9600 and 467 * 15 =
  // 7005.
  EXPECT_EQ(small.window_width, 9600);
  EXPECT_EQ(small.window_height, 7005);
  // The last argument is the number of twips a pixel, 15 unless given: at 12 the same 640 pixels
  // make 7680.
  EXPECT_EQ(Arrange_Controls(3000, 2000, WindowState::kNormal, 12).window_width, 7680);
  EXPECT_EQ(Arrange_Controls(3000, 2000, WindowState::kMaximized).window_width, 3000);
  // Minimized: only the favourites are laid out.
  const Search_Layout minimized = Arrange_Controls(12000, 9000, WindowState::kMinimized);
  EXPECT_FALSE(minimized.full);
  EXPECT_TRUE(minimized.queue_frame.isNull());
  // The favourites' columns come out the same as in the normal window of that size.
  EXPECT_EQ(minimized.favorites_columns, l.favorites_columns);
}

}  // namespace
}  // namespace singara

namespace singara {
namespace {

// The index against the scan: the same songs for every word and mode, after each kind of change
// to the lyrics folder and to the index file itself.
class IndexTest : public ::testing::Test {
 protected:
  IndexTest() {
    quiet_.Set_Unexpected_Handler([](const std::string&) {});  // "Нет файла" boxes answer OK
    installation_.AddPerformers({{13, QStringLiteral("Солист"), false, 1, 1}});
    installation_.AddAuthors(false, {{1, QStringLiteral("Поэт")}});
    installation_.AddAuthors(true, {{1, QStringLiteral("Композитор")}});
    std::vector<Song_Row> songs;
    for (int i = 1; i <= 40; ++i)
      songs.push_back({i, QStringLiteral("Песня ") + QString::number(i), 13, 1, 1,
                       QStringLiteral("Текст ") + QString::number(i) + QStringLiteral(".txt")});
    installation_.AddSongs(songs);
    // The four songs without a file keep the count of missing files above zero, so that count is
    // compared between index and scan as well.
    for (int i = 1; i <= 36; ++i) Write(i, i);  // 37..40 have no file
  }

  // Lyrics of song `song` drawn from `seed`: lines of syllables, mixed case, Ё, quotes.
  void Write(int song, int seed) {
    static const char16_t* const syllables[] = {u"ла", u"ЛЮ", u"бо", u"вь", u"ёж", u"Ёл",  u"ка", u"\"к",
                                                u"'a", u"ne", u"Ж",  u" ",  u"до", u"ждь", u"сн", u"ег"};
    // Unsigned 32-bit arithmetic wraps by definition, so a seed gives the same lyrics in every run
    // and a failure can be repeated.
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 12345u;
    QStringList lines;
    for (int l = 0; l < 4; ++l) {
      QString line;
      for (int k = 0; k < 6; ++k) {
        x = x * 1103515245u + 12345u;
        // Takes the choice from the upper bits, because the low bits of such a generator repeat
        // after a few steps. There are 16 syllables, matching the remainder by 16.
        line += QString::fromUtf16(syllables[(x >> 16) % 16]);
      }
      lines << line;
    }
    installation_.WriteLyrics(File(song), lines);
  }
  // Must build the same names as the constructor stores with the songs, or Write would make files
  // that no song refers to.
  static QString File(int song) {
    return QStringLiteral("Текст ") + QString::number(song) + QStringLiteral(".txt");
  }

  // Every query of the table through the index and through a scan: the same songs, the same
  // missing files.
  void ExpectIndexEqualsScan(const char* when) {
    SCOPED_TRACE(when);
    // Both are started anew on each call, so the indexed one has to deal with whatever happened to
    // the folder and the index file since the last call.
    Search_Logic indexed(installation_.folder(), quiet_);
    Search_Logic scanned(installation_.folder(), quiet_);
    ASSERT_EQ(indexed.Start({}), Search_Logic::StartOutcome::kRun);
    ASSERT_EQ(scanned.Start({}), Search_Logic::StartOutcome::kRun);
    // Turns the index off for this object, which makes it the reference the other is measured
    // against.
    scanned.UseIndex(false);
    // Mixes one-letter words, words longer than a syllable, quotes, an apostrophe and blanks
    // inside or at the end, in all three modes.
    const struct {
      const char16_t* w1;
      const char16_t* w2;
      int mode;
    } queries[] = {{u"л", u"", 1},    {u"ёж", u"", 1},    {u"ЛЮБОВЬ", u"", 1}, {u"ждь", u"сн", 2},
                   {u"бо", u"ка", 3}, {u"\"к", u"", 1},   {u"'a", u"", 1},     {u"a ne", u"", 1},
                   {u"ёлка", u"", 1}, {u"лаж", u"ка", 2}, {u"до ", u"", 1},    {u"е", u"ё", 3},
                   {u"ег", u"", 1},   {u"ne\"", u"", 1}};
    for (const auto& q : queries) {
      SCOPED_TRACE(QString::fromUtf16(q.w1).toStdString() + " / " + QString::fromUtf16(q.w2).toStdString());
      // Lyrics alone are searched. With titles ticked, "е" would match every "Песня" and hide
      // differences between the two ways.
      const WordsRequest request{QString::fromUtf16(q.w1), QString::fromUtf16(q.w2), q.mode, false, true};
      const WordsResult a = indexed.SearchWords(request);
      const WordsResult b = scanned.SearchWords(request);
      EXPECT_EQ(SortedNumbers(a.items), SortedNumbers(b.items));
      EXPECT_EQ(a.missing_files, b.missing_files);
      // Typing gives the same list once the index is fresh.
      EXPECT_EQ(SortedNumbers(indexed.SearchWordsTyped(request).items), SortedNumbers(b.items));
    }
    // Makes sure an index file was really written; otherwise two scans could agree with each other
    // and prove nothing.
    EXPECT_TRUE(QFile::exists(installation_.folder() + QStringLiteral("/LyricsIndex.sqlite")));
  }

  SearchInstallation installation_;
  Scripted_Prompt quiet_;
};

TEST_F(IndexTest, IndexAnswersAsTheScanAfterEveryChange) {
  // The steps build on each other: each call compares after the change just made, on top of all
  // earlier ones, so their order matters.
  ExpectIndexEqualsScan("first search (no index yet: scanned, then filled)");
  ExpectIndexEqualsScan("filled");
  // Song 37 had no file until now, so the count of missing files drops from four to three.
  Write(37, 99);
  ExpectIndexEqualsScan("added");
  ASSERT_TRUE(QFile::remove(installation_.LyricsPath(File(3))));
  ExpectIndexEqualsScan("deleted");
  // One song loses its file and another gains it with the same text, so the match must move from
  // song 4 to song 38.
  ASSERT_TRUE(QFile::rename(installation_.LyricsPath(File(4)), installation_.LyricsPath(File(38))));
  ExpectIndexEqualsScan("renamed");
  Write(5, 1234);  // same length, other text
  ExpectIndexEqualsScan("rewritten");
  {
    // The inner block closes the file, and so flushes it, before the next search opens it.
    QFile f(installation_.folder() + QStringLiteral("/LyricsIndex.sqlite"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // No longer an SQLite database. The search must still give the scan's results and not fail on
    // it.
    f.write(QByteArray(5000, '\x5a'));
  }
  ExpectIndexEqualsScan("damaged index");
  // Within one run: the watch sees the change without a new start.
  Search_Logic logic(installation_.folder(), quiet_);
  ASSERT_EQ(logic.Start({}), Search_Logic::StartOutcome::kRun);
  const WordsRequest word{QStringLiteral("уникальное"), QString(), 1, false, true};
  // None of the syllables contains у, so the word cannot be in the generated lyrics, and the hit
  // below can come from the new file alone.
  EXPECT_TRUE(logic.SearchWords(word).items.empty());
  installation_.WriteLyrics(File(6), {QStringLiteral("Уникальное слово")});
  // The typed search runs first, so an ordinary search cannot have brought the index up to date
  // beforehand.
  EXPECT_EQ(Numbers(logic.SearchWordsTyped(word).items), std::vector<int64_t>{6});
  EXPECT_EQ(Numbers(logic.SearchWords(word).items), std::vector<int64_t>{6});
}

}  // namespace
}  // namespace singara
