// The old base conversion over real Jet files: the copy by position with its progress, empty
// tables, and every kind of bad old base refused with the song base left as it was.
#include <gtest/gtest.h>

#include <QFile>
#include <random>

#include "Convert_Module.h"
#include "old_base_fixture.h"

namespace singara {
namespace {

using testing::Old_Base_Installation;

struct Recorder {
  std::vector<int> stages;
  std::vector<long> counts;
  long rows = 0;
  Convert_Progress Progress() {
    return {[this](int s) { stages.push_back(s); }, [this](long n) { counts.push_back(n); },
            [this] { ++rows; }};
  }
};

bool Contains(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

TEST(Convert, CopiesEveryOldColumnByPosition) {
  Old_Base_Installation inst;
  inst.Build_Old_Base();
  const std::vector<std::string> before = inst.Song_Base_Rows();
  Recorder rec;
  const Convert_Result r = Convert_Old_Base(inst.folder(), rec.Progress());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.rows, 10);
  EXPECT_EQ(rec.stages, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.counts, (std::vector<long>{3, 2, 2, 3}));
  EXPECT_EQ(rec.rows, 10);

  const std::vector<std::string> after = inst.Song_Base_Rows();
  EXPECT_EQ(after.size(), before.size() + 10);
  // The new tables' later columns stay empty; names and kinds of the old columns do not matter.
  for (const std::string& row : {
           std::string("Исполнитель:|1|Эстрада|True|1|Null"),
           std::string("Исполнитель:|21|Кино & «Звери» <live>|False|1|Null"),
           std::string("Авторы слов:|21|O'Brien|Null"),
           std::string("Композиторы:|11|Раймонд Паулс|Null"),
           std::string("Список песен:|1011|Миллион алых роз|11|11|11|Миллион алых роз.kar|Миллион алых "
                       "роз.txt|5/8/1999 "
                       "10:30:00|Null|Null|Null|Null|False"),
           std::string(
               "Список песен:|1031|Прощай...|11|11|21|Прощай....kar|Null|Null|Null|Null|Null|Null|False"),
       })
    EXPECT_TRUE(Contains(after, row)) << row;
  // The song base's server rows stay; the old base's are never read.
  for (const std::string& row : before) EXPECT_TRUE(Contains(after, row)) << row;
  for (const std::string& row : after) EXPECT_EQ(row.find("старый сервер"), std::string::npos);
}

TEST(Convert, EmptyOldTablesAddNothing) {
  Old_Base_Installation inst;
  inst.Build_Old_Base(testing::kOld_Tables);
  const std::vector<std::string> before = inst.Song_Base_Rows();
  Recorder rec;
  const Convert_Result r = Convert_Old_Base(inst.folder(), rec.Progress());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(rec.stages, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(rec.counts.empty());
  EXPECT_EQ(inst.Song_Base_Rows(), before);
}

TEST(Convert, ASecondRunRefusesAndChangesNothing) {
  Old_Base_Installation inst;
  inst.Build_Old_Base();
  ASSERT_TRUE(Convert_Old_Base(inst.folder(), {}).ok);
  const std::vector<std::string> once = inst.Song_Base_Rows();
  const Convert_Result r = Convert_Old_Base(inst.folder(), {});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(
      r.error.startsWith(QStringLiteral("Таблица «Исполнитель», запись с ключом 1: Фатальная ошибка 3022")))
      << r.error.toStdString();
  EXPECT_EQ(inst.Song_Base_Rows(), once);
}

std::vector<std::string> Without(std::vector<std::string> statements, const std::string& start) {
  std::erase_if(statements, [&](const std::string& s) { return s.find(start) != std::string::npos; });
  return statements;
}

std::vector<std::string> Replaced(std::vector<std::string> statements, const std::string& start,
                                  const std::string& by) {
  for (std::string& s : statements)
    if (s.find(start) != std::string::npos) s = by;
  return statements;
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Convert, BadOldBasesAreRefusedAndTheSongBaseStays) {
  using testing::kOld_Rows;
  using testing::kOld_Tables;
  struct Case {
    const char* what;
    std::vector<std::string> statements;  // empty: no old base at all
    QString password;
    QStringList expected;  // parts of the message
  };
  const std::string authors = "CREATE TABLE [Авторы слов]";
  const std::vector<Case> cases = {
      {"no old base",
       {},
       QStringLiteral("QuietOak"),
       {QStringLiteral("Midi base 2000.mdb"), QStringLiteral("3024")}},
      {"a wrong password",
       Plus(kOld_Tables, kOld_Rows),
       QStringLiteral("Другой"),
       {QStringLiteral("Midi base 2000.mdb"), QStringLiteral("Фатальная ошибка 3031")}},
      {"a missing table",
       Without(Without(Plus(kOld_Tables, kOld_Rows), "[Композиторы]"), "xx"),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Композиторы»"), QStringLiteral("3078")}},
      {"more columns than the new table",
       Replaced(Without(Plus(kOld_Tables, kOld_Rows), "INTO [Авторы слов]"), authors,
                authors + " ([Код] SHORT, [Имя] TEXT(50), [Сервер] BYTE, [Лишний] TEXT(10))"),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Авторы слов»"), QStringLiteral("столбцов 4")}},
      {"a column of another kind",
       Replaced(Plus(kOld_Tables, kOld_Rows), "CREATE TABLE [Композиторы]",
                "CREATE TABLE [Композиторы] ([Код] TEXT(10), [Имя] TEXT(50))"),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Композиторы»"), QStringLiteral("не подходит")}},
      {"40000 into a 16-bit key",
       Plus(Replaced(kOld_Tables, authors, authors + " ([Код] LONG, [Имя] TEXT(50))"),
            Plus(kOld_Rows, {"INSERT INTO [Авторы слов] VALUES (40000, 'Слишком')"})),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Авторы слов», запись с ключом 40000: Фатальная ошибка 6")}},
      {"a song without its performer",
       Plus(Plus(kOld_Tables, kOld_Rows),
            {"INSERT INTO [Список песен] VALUES (2001, 'Ничья', 99, 11, 11, 'a.kar', "
             "'a.txt', #1/1/2000#)"}),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Список песен», запись с ключом 2001: Фатальная ошибка 3201")}},
      {"a key twice",
       Plus(
           Replaced(kOld_Tables, "CREATE TABLE [Исполнитель]",
                    "CREATE TABLE [Исполнитель] ([К] LONG, [Имя] TEXT(100), [Группа] BIT, [Родитель] SHORT)"),
           Plus(kOld_Rows, {"INSERT INTO [Исполнитель] VALUES (11, 'Второй раз', False, 1)"})),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Исполнитель», запись с ключом 11: Фатальная ошибка 3022")}},
      {"a text longer than the new column",
       Plus(Replaced(kOld_Tables, authors, authors + " ([Код] SHORT, [Имя] MEMO)"),
            Plus(kOld_Rows, {"INSERT INTO [Авторы слов] VALUES (31, '" + std::string(300, 'x') + "')"})),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Авторы слов», запись с ключом 31: Фатальная ошибка")}},
  };
  for (const Case& c : cases) {
    Old_Base_Installation inst;
    if (!c.statements.empty()) inst.Build_Old_Base(c.statements, c.password);
    const std::vector<std::string> before = inst.Song_Base_Rows();
    const Convert_Result r = Convert_Old_Base(inst.folder(), {});
    EXPECT_FALSE(r.ok) << c.what;
    for (const QString& part : c.expected)
      EXPECT_TRUE(r.error.contains(part)) << c.what << ": " << r.error.toStdString();
    EXPECT_EQ(inst.Song_Base_Rows(), before) << c.what;
    // Both bases closed: the song base opens exclusively again, the old base can be removed.
    jet::DBEngine engine;
    Song_Base base = Open_Song_Base(engine, inst.folder(), Song_Base_Account::kDownloader, "New");
    Close_Song_Base(engine, base);
  }
}

TEST(Convert, DamagedOldBasesNeverCrashAndLeaveTheSongBase) {
  Old_Base_Installation inst;
  inst.Build_Old_Base();
  QFile f(inst.Old_Path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray good = f.readAll();
  f.close();
  std::mt19937 random(16);
  for (int i = 0; i < 24; ++i) {
    const std::vector<std::string> before = inst.Song_Base_Rows();
    QByteArray bad = good;
    if (i < 4) {
      bad.truncate(bad.size() * i / 4 + 100);  // truncated
    } else {
      std::uniform_int_distribution<qsizetype> at(0, bad.size() - 1);
      for (int k = 0; k < 8; ++k) bad[at(random)] = static_cast<char>(random());
    }
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bad);
    f.close();
    const Convert_Result r = Convert_Old_Base(inst.folder(), {});
    if (r.ok) continue;  // a mutation the copy survived: what it read went in whole
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(inst.Song_Base_Rows(), before) << i << ": " << r.error.toStdString();
  }
}

}  // namespace
}  // namespace singara
