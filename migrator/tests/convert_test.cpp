// The old base conversion over real Jet files: the copy by position with its progress, empty
// tables, and every kind of bad old base refused with the song base left as it was.
#include <gtest/gtest.h>

#include <QFile>
#include <random>

#include "Convert_Module.h"
#include "old_base_fixture.h"

namespace singara {
namespace {

using testing::OldBaseInstallation;

// Runs ConvertOldBase on bases built on disk and compares the song base's rows from before and
// after, so both a wrong copy and a leftover of a failed one show up. Recorder notes the progress
// calls for the tests that check their order; its callbacks hold its own pointer, so it must
// outlive the run. Small helpers edit the lists of SQL statements from which bad old bases are
// made. The last test damages the bytes of a good old base instead.
struct Recorder {
  std::vector<int> stages;
  std::vector<long> counts;
  long rows = 0;
  ConvertProgress Progress() {
    return {[this](int s) { stages.push_back(s); }, [this](long n) { counts.push_back(n); },
            [this] { ++rows; }};
  }
};

// Compares whole rows, so a wrong value in any column makes the search fail.
bool Contains(const std::vector<std::string>& rows, const std::string& row) {
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

TEST(Convert, CopiesEveryOldColumnByPosition) {
  OldBaseInstallation inst;
  inst.BuildOldBase();
  const std::vector<std::string> before = inst.SongBaseRows();
  Recorder rec;
  const ConvertResult r = ConvertOldBase(inst.folder(), rec.Progress());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The sum of the four tables' rows checked below: 3 + 2 + 2 + 3.
  EXPECT_EQ(r.rows, 10);
  EXPECT_EQ(rec.stages, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.counts, (std::vector<long>{3, 2, 2, 3}));
  EXPECT_EQ(rec.rows, 10);

  const std::vector<std::string> after = inst.SongBaseRows();
  // Together with the checks that follow, the exact count rules out additional rows as well as
  // lost ones.
  EXPECT_EQ(after.size(), before.size() + 10);
  // The new tables' later columns stay empty; names and kinds of the old columns do not matter.
  for (const std::string& row : {
           // Rows are compared as text, with the table's name first. An old song has eight
           // columns, so the last five of a new song row were not set by the copy: four read Null,
           // and the last reads False.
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
  OldBaseInstallation inst;
  // Only the statements that create the tables are run, without those that fill them.
  inst.BuildOldBase(testing::kOldTables);
  const std::vector<std::string> before = inst.SongBaseRows();
  Recorder rec;
  const ConvertResult r = ConvertOldBase(inst.folder(), rec.Progress());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(rec.stages, (std::vector<int>{1, 2, 3, 4, 5}));
  // An empty table reports its stage but never a row count, so the list stays empty although all
  // five stages were seen.
  EXPECT_TRUE(rec.counts.empty());
  EXPECT_EQ(inst.SongBaseRows(), before);
}

TEST(Convert, ASecondRunRefusesAndChangesNothing) {
  OldBaseInstallation inst;
  inst.BuildOldBase();
  // Empty callbacks are allowed, because the conversion tests each one before calling it.
  ASSERT_TRUE(ConvertOldBase(inst.folder(), {}).ok);
  const std::vector<std::string> once = inst.SongBaseRows();
  const ConvertResult r = ConvertOldBase(inst.folder(), {});
  EXPECT_FALSE(r.ok);
  // The first row of the first table already collides: performer 1 was added by the first run, and
  // 3022 is Jet's duplicate key error.
  EXPECT_TRUE(
      r.error.startsWith(QStringLiteral("Таблица «Исполнитель», запись с ключом 1: Фатальная ошибка 3022")))
      << r.error.toStdString();
  EXPECT_EQ(inst.SongBaseRows(), once);
}

// Drops the statements that contain the given text anywhere, so a bare table name in brackets
// removes both its creation and its inserts.
std::vector<std::string> Without(std::vector<std::string> statements, const std::string& start) {
  std::erase_if(statements, [&](const std::string& s) { return s.find(start) != std::string::npos; });
  return statements;
}

// A matching statement is replaced as a whole, so the new text must be a complete statement.
// Searching for the CREATE TABLE part leaves the inserts into that table alone.
std::vector<std::string> Replaced(std::vector<std::string> statements, const std::string& start,
                                  const std::string& by) {
  for (std::string& s : statements)
    if (s.find(start) != std::string::npos) s = by;
  return statements;
}

// The order is kept, first list then second, so that tables exist before rows go into them.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Convert, BadOldBasesAreRefusedAndTheSongBaseStays) {
  using testing::kOldRows;
  using testing::kOldTables;
  struct Case {
    const char* what;
    std::vector<std::string> statements;  // empty: no old base at all
    QString password;
    // Each part has to occur in the message, wherever it stands.
    QStringList expected;  // parts of the message
  };
  // Used both to find the statement and as the beginning of its replacement.
  const std::string authors = "CREATE TABLE [Авторы слов]";
  // The first five cases fail while opening or checking, before a row is copied. The last four
  // fail at a row after others have gone in, so they also prove the rollback. Some need an altered
  // old table that accepts the bad value at all: a LONG key to hold 40000, which is above the
  // 16-bit limit of 32767, a key column declared without a primary key to hold 11 twice, and a
  // MEMO to hold 300 characters.
  const std::vector<Case> cases = {
      {"no old base",
       {},
       QStringLiteral("QuietOak"),
       {QStringLiteral("Midi base 2000.mdb"), QStringLiteral("3024")}},
      {"a wrong password",
       Plus(kOldTables, kOldRows),
       QStringLiteral("Другой"),
       {QStringLiteral("Midi base 2000.mdb"), QStringLiteral("Фатальная ошибка 3031")}},
      {"a missing table",
       Without(Without(Plus(kOldTables, kOldRows), "[Композиторы]"), "xx"),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Композиторы»"), QStringLiteral("3078")}},
      {"more columns than the new table",
       Replaced(Without(Plus(kOldTables, kOldRows), "INTO [Авторы слов]"), authors,
                authors + " ([Код] SHORT, [Имя] TEXT(50), [Сервер] BYTE, [Лишний] TEXT(10))"),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Авторы слов»"), QStringLiteral("столбцов 4")}},
      {"a column of another kind",
       Replaced(Plus(kOldTables, kOldRows), "CREATE TABLE [Композиторы]",
                "CREATE TABLE [Композиторы] ([Код] TEXT(10), [Имя] TEXT(50))"),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Композиторы»"), QStringLiteral("не подходит")}},
      {"40000 into a 16-bit key",
       Plus(Replaced(kOldTables, authors, authors + " ([Код] LONG, [Имя] TEXT(50))"),
            Plus(kOldRows, {"INSERT INTO [Авторы слов] VALUES (40000, 'Слишком')"})),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Авторы слов», запись с ключом 40000: Фатальная ошибка 6")}},
      {"a song without its performer",
       Plus(Plus(kOldTables, kOldRows),
            {"INSERT INTO [Список песен] VALUES (2001, 'Ничья', 99, 11, 11, 'a.kar', "
             "'a.txt', #1/1/2000#)"}),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Список песен», запись с ключом 2001: Фатальная ошибка 3201")}},
      {"a key twice",
       Plus(
           Replaced(kOldTables, "CREATE TABLE [Исполнитель]",
                    "CREATE TABLE [Исполнитель] ([К] LONG, [Имя] TEXT(100), [Группа] BIT, [Родитель] SHORT)"),
           Plus(kOldRows, {"INSERT INTO [Исполнитель] VALUES (11, 'Второй раз', False, 1)"})),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Исполнитель», запись с ключом 11: Фатальная ошибка 3022")}},
      {"a text longer than the new column",
       Plus(Replaced(kOldTables, authors, authors + " ([Код] SHORT, [Имя] MEMO)"),
            Plus(kOldRows, {"INSERT INTO [Авторы слов] VALUES (31, '" + std::string(300, 'x') + "')"})),
       QStringLiteral("QuietOak"),
       {QStringLiteral("Таблица «Авторы слов», запись с ключом 31: Фатальная ошибка")}},
  };
  for (const Case& c : cases) {
    // A new installation for each case, so that one refused run cannot influence the next.
    OldBaseInstallation inst;
    if (!c.statements.empty()) inst.BuildOldBase(c.statements, c.password);
    const std::vector<std::string> before = inst.SongBaseRows();
    const ConvertResult r = ConvertOldBase(inst.folder(), {});
    EXPECT_FALSE(r.ok) << c.what;
    for (const QString& part : c.expected)
      EXPECT_TRUE(r.error.contains(part)) << c.what << ": " << r.error.toStdString();
    EXPECT_EQ(inst.SongBaseRows(), before) << c.what;
    // Both bases closed: the song base opens exclusively again, the old base can be removed.
    jet::DBEngine engine;
    // Opening reports failure by throwing, so a base left open by the conversion would end the
    // test here.
    Song_Base base = Open_Song_Base(engine, inst.folder(), Song_Base_Account::kDownloader, "New");
    Close_Song_Base(engine, base);
  }
}

TEST(Convert, DamagedOldBasesNeverCrashAndLeaveTheSongBase) {
  OldBaseInstallation inst;
  inst.BuildOldBase();
  QFile f(inst.OldPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The undamaged bytes are kept, and each round starts from them, so damage does not add up.
  const QByteArray good = f.readAll();
  f.close();
  // The fixed seed repeats the same damage on each run, which lets a failing round be reproduced
  // by its index.
  std::mt19937 random(16);
  for (int i = 0; i < 24; ++i) {
    // Taken anew in each round, since an earlier round may have succeeded and added its rows.
    const std::vector<std::string> before = inst.SongBaseRows();
    QByteArray bad = good;
    if (i < 4) {
      // Round 0 keeps only 100 bytes; rounds 1 to 3 keep one, two and three quarters of the file
      // plus 100.
      bad.truncate(bad.size() * i / 4 + 100);  // truncated
    } else {
      std::uniform_int_distribution<qsizetype> at(0, bad.size() - 1);
      // Up to eight bytes change, as a position can be drawn twice. The cast keeps the low eight
      // bits of each random number.
      for (int k = 0; k < 8; ++k) bad[at(random)] = static_cast<char>(random());
    }
    // Truncate matters for the shortened rounds: the rest of the previous, longer file must not
    // remain.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bad);
    f.close();
    const ConvertResult r = ConvertOldBase(inst.folder(), {});
    // Success is allowed, because the changed bytes may lie where the copy does not read.
    if (r.ok) continue;  // a mutation the copy survived: what it read went in whole
    // A refusal must give its cause and leave the rows exactly as this round found them.
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(inst.SongBaseRows(), before) << i << ": " << r.error.toStdString();
  }
}

}  // namespace
}  // namespace singara
