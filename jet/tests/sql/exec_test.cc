// The executor over the song base: the programs' own query texts, joins, order, action queries
// and the refusals.
#include "sql/exec.h"

#include <gtest/gtest.h>

#include "jet/status.h"
#include "memory_base.h"
#include "sql/parser.h"
#include "sql_song_base.h"

namespace jet::sql {
namespace {

// Fixture that gives each test its own song base in memory, built and read through the same parser
// and executor that are under test. Tests call Exec for row counts, Query for a whole result,
// Column for one column as text and ErrorOf for the number of a refusal.
class SongBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables must exist before the rows go in. Each row statement has to insert exactly one
    // row, and a fatal failure here keeps the test body from running on a half-filled base.
    for (const std::string& s : jet::testing::SongBaseSchema()) Exec(s);
    for (const std::string& s : jet::testing::SongBaseRows()) ASSERT_EQ(Exec(s), 1) << s;
  }

  // Returns the number of rows the statement affected. An Error is not caught here, so a statement
  // that is expected to fail belongs in ErrorOf.
  int64_t Exec(const std::string& text) {
    Statement st = ParseStatement(text);
    return RunAction(snapshots_, st);
  }
  ResultSet Query(const std::string& text) {
    Statement st = ParseStatement(text);
    return RunSelect(snapshots_, *st.select);
  }
  // One column of a query's rows, joined by "|".
  std::string Column(const std::string& text, const std::string& column) {
    ResultSet rs = Query(text);
    // -1 marks a column that was not found. The loop does not stop at a match, so the last column
    // with that name is the one used.
    int c = -1;
    for (size_t i = 0; i < rs.columns.size(); ++i)
      if (SameName(rs.columns[i].name, column)) c = static_cast<int>(i);
    // A missing column is returned as text, so the failed comparison names it and cannot be
    // mistaken for an empty result, which gives "".
    if (c < 0) return "no column " + column;
    std::string out;
    for (size_t r = 0; r < rs.rows.size(); ++r)
      out += (r ? "|" : "") + rs.rows[r][static_cast<size_t>(c)].AsText();
    return out;
  }
  // Returns the error number, or 0 when the statement ran. Parsing and running share the try, so
  // the number may come from either; other exception types pass through and fail the test.
  int ErrorOf(const std::string& text) {
    try {
      Statement st = ParseStatement(text);
      if (st.kind == Statement::Kind::kSelect)
        RunSelect(snapshots_, *st.select);
      else
        RunAction(snapshots_, st);
    } catch (const Error& e) {
      return e.number();
    }
    return 0;
  }

  // The order of these members matters: the storage is opened from base_, and snapshots_ holds a
  // pointer to the storage, so they are built in this order and destroyed in reverse. One
  // Snapshots serves all statements of a test, so whatever it keeps from one statement is there
  // for the next.
  jet::testing::MemoryBase base_;
  std::unique_ptr<Storage> storage_ = base_.OpenStorage();
  Snapshots snapshots_{storage_.get()};
};

// SongBase already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ProgramQueries : public SongBase, public ::testing::WithParamInterface<jet::testing::QueryCase> {};

TEST_P(ProgramQueries, RunAsWritten) {
  EXPECT_EQ(Column(GetParam().text, GetParam().column), GetParam().want) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, ProgramQueries, ::testing::ValuesIn(jet::testing::ProgramQueryCases()));

// The text ends without a WHERE clause, which lets a test append its own.
const std::string kCommon = jet::testing::CommonQuery();

TEST_F(SongBase, CommonQueryColumnsAndRows) {
  ResultSet rs = Query(kCommon);
  // This must stop the test on a mismatch, because the checks below index columns up to 10.
  ASSERT_EQ(rs.columns.size(), 11u);
  EXPECT_EQ(rs.columns[0].name, "Название песни");
  EXPECT_EQ(rs.columns[3].name, "Исполнитель");
  EXPECT_EQ(rs.columns[4].name, "Исполнитель текст");
  EXPECT_EQ(rs.columns[10].name, "Номер песни");
  EXPECT_EQ(rs.rows.size(), 4u);
  // The rows come from a join and the result must still be marked updatable.
  EXPECT_TRUE(rs.updatable);
}

TEST_F(SongBase, SelectStarOverAJoinQualifiesEqualNames) {
  ResultSet rs = Query(
      "SELECT * FROM Исполнитель INNER JOIN [Список песен] ON Исполнитель.Исполнитель = [Список "
      "песен].Исполнитель");
  std::vector<std::string> names;
  for (const ResultColumn& c : rs.columns) names.push_back(c.name);
  // Both tables have a column Исполнитель, so the star names each with its table in front. A
  // column that exists in one table only keeps its bare name, as the last check shows.
  EXPECT_NE(std::find(names.begin(), names.end(), "Исполнитель.Исполнитель"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Список песен.Исполнитель"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Название песни"), names.end());
}

TEST_F(SongBase, SongWithoutItsComposerIsRefusedAndNeverJoined) {
  // There is no composer 99, so the insert is refused with 3201. The query after it shows that no
  // part of the row was stored.
  EXPECT_EQ(ErrorOf("INSERT INTO [Список песен] ([Номер песни], Исполнитель, Поэт, Композитор) VALUES (9991, "
                    "21, 11, 99)"),
            3201);
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE [Номер песни] = 9991", "Номер песни"), "");
  // A song with no composer at all is stored but stays outside the joined query.
  EXPECT_EQ(Exec("INSERT INTO [Список песен] ([Номер песни], Исполнитель, Поэт) VALUES (9981, 21, 11)"), 1);
  // The composer is Null, and Null equals no key, so the inner join drops the song.
  EXPECT_EQ(Column(kCommon + " WHERE [Номер песни] = 9981", "Номер песни"), "");
}

TEST_F(SongBase, ActionQueriesCountTheirRows) {
  EXPECT_EQ(Exec("UPDATE [Список песен] SET Выбор = True WHERE Сервер = 1"), 3);
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE Выбор = True", "Номер песни"),
            "1251|3461|4411");
  // With no WHERE all four songs count, including those whose Оценка is Null and stays Null.
  EXPECT_EQ(Exec("UPDATE [Список песен] SET Оценка = Оценка + 1, Выбор = Not Выбор"), 4);
  // Null prints as empty text, so "|4||6" reads as Null, 4, Null, 6.
  EXPECT_EQ(Column("SELECT Оценка FROM [Список песен] ORDER BY [Номер песни]", "Оценка"), "|4||6");
  EXPECT_EQ(Exec("DELETE * FROM [Список песен] WHERE Сервер = 2"), 1);
  // A condition that matches nothing is a count of 0, not an error.
  EXPECT_EQ(Exec("DELETE [Список песен].* FROM [Список песен] WHERE [Номер песни] = 7"), 0);
  EXPECT_EQ(Exec("DELETE FROM [Список песен]"), 3);
  EXPECT_EQ(Query("SELECT * FROM [Список песен]").rows.size(), 0u);
}

// A statement that fails on its third row changes no row at all.
TEST_F(SongBase, ActionQueryIsAllOrNothing) {
  // Servers 2 and 3 would both get the key 5. The first change alone would be valid and the second
  // collides, so the first has to be undone too.
  EXPECT_EQ(ErrorOf("UPDATE Серверы SET [Сервер ID] = 5 WHERE [Сервер ID] >= 2"), 3022);
  EXPECT_EQ(Column("SELECT [Сервер ID] FROM Серверы", "Сервер ID"), "1|2|3");
  Exec("CREATE TABLE Копия (Номер LONG NOT NULL PRIMARY KEY)");
  // This row is the obstacle: the copy below can place songs with smaller numbers before it
  // reaches the duplicate 3461, and none of them may remain.
  Exec("INSERT INTO Копия VALUES (3461)");
  EXPECT_EQ(ErrorOf("INSERT INTO Копия (Номер) SELECT [Номер песни] FROM [Список песен]"), 3022);
  EXPECT_EQ(Column("SELECT Номер FROM Копия", "Номер"), "3461");
  EXPECT_EQ(ErrorOf("DELETE FROM Исполнитель WHERE Сервер = 1"), 3200);  // the songs still refer to them
  EXPECT_EQ(Query("SELECT * FROM Исполнитель").rows.size(), 6u);
}

TEST_F(SongBase, InsertFromSelectMatchesColumnsByName) {
  Exec("CREATE TABLE Очередь (Номер LONG)");
  // With no column list the target is found by the name of the selected column, so the alias Номер
  // is what makes this work. The last statement of this test leaves it out and gets 3127.
  EXPECT_EQ(Exec("INSERT INTO Очередь SELECT [Номер песни] AS Номер FROM [Список песен] WHERE Сервер = 1"),
            3);
  // Here the column list names the target, so the selected column may have another name.
  EXPECT_EQ(Exec("INSERT INTO Очередь (Номер) SELECT Исполнитель FROM Исполнитель WHERE Сервер = 2"), 1);
  EXPECT_EQ(Column("SELECT Номер FROM Очередь ORDER BY Номер DESC", "Номер"), "4411|3461|1251|12");
  EXPECT_EQ(ErrorOf("INSERT INTO Очередь SELECT [Номер песни] FROM [Список песен]"), 3127);
}

TEST_F(SongBase, IndexedEqualityFollowsWrites) {
  // The key map built by the first query must see rows written afterwards.
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE Исполнитель = 31", "Номер песни"), "3461");
  Exec("INSERT INTO [Список песен] ([Номер песни], Исполнитель, Поэт, Композитор) VALUES (5551, 31, 11, 11)");
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE Исполнитель = 31", "Номер песни"),
            "3461|5551");
  // Moving a song from performer 31 to 21 must take it out of one key's rows and add it to the
  // other's. The two queries below check both sides.
  Exec("UPDATE [Список песен] SET Исполнитель = 21 WHERE [Номер песни] = 3461");
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE Исполнитель = 31", "Номер песни"), "5551");
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE Исполнитель = 21", "Номер песни"),
            "1251|3461");
  Exec("DELETE FROM [Список песен] WHERE [Номер песни] = 5551");
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE Исполнитель = 31", "Номер песни"), "");
}

// Criteria answered through the key maps and sorted orders must select exactly the rows that
// evaluating them on every row selects ("NOT NOT (...)" hides a criterion from the narrowing).
TEST_F(SongBase, NarrowedCriteriaMatchFullEvaluation) {
  // A song with a Null date must be left out by each date range, whichever way the rows are found.
  Exec(
      "INSERT INTO [Список песен] ([Номер песни], Исполнитель, Поэт, Композитор, [Дата занесения в базу]) "
      "VALUES "
      "(5001, 21, 11, 11, Null)");
  // The list covers ranges open at one end or closed at both, a literal on the left side, BETWEEN,
  // IN, text ranges around Ё, a column with Null values and a contradiction that selects nothing.
  const char* criteria[] = {
      "[Дата занесения в базу] <= #5/8/1999#",
      "[Дата занесения в базу] >= #5/8/1999#",
      "[Дата занесения в базу] > #5/9/1999# AND [Дата занесения в базу] < #12/31/2004 23:59:59#",
      "[Дата занесения в базу] >= #5/9/1999# and [Дата занесения в базу] <= #3/7/2004#",
      "#3/7/2004# >= [Дата занесения в базу]",
      "[Номер песни] BETWEEN 1252 AND 4411",
      "[Номер песни] > 1251 AND Исполнитель = 31",
      "[Название песни] >= 'ё' AND [Название песни] < 'Ж'",
      "[Название песни] < 'Любовь моя'",
      "Оценка >= 3",
      "Исполнитель IN (21, 12) AND [Номер песни] <= 1252",
      "Сервер = 1 AND Сервер = 2",
  };
  for (const char* c : criteria) {
    const std::string q = "SELECT [Номер песни] FROM [Список песен] WHERE ";
    EXPECT_EQ(Column(q + c, "Номер песни"), Column(q + "NOT NOT (" + c + ")", "Номер песни")) << c;
  }
  // The loop only proves that two results agree, so this pins an actual one. Both ends of BETWEEN
  // belong to the range: 1252 and 4411 are in, 1251 and 5001 are out.
  EXPECT_EQ(Column("SELECT [Номер песни] FROM [Список песен] WHERE [Номер песни] BETWEEN 1252 AND 4411",
                   "Номер песни"),
            "1252|3461|4411");
}

struct ErrorCase {
  const char* text;
  int number;
};

class Refusals : public SongBase, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(Refusals, NumberAsJetGivesIt) {
  EXPECT_EQ(ErrorOf(GetParam().text), GetParam().number) << GetParam().text;
}

// Some distinctions to keep: an unknown table is 3078, but an unknown column in a SELECT is 3061
// and in an INSERT list 3127. A column name found in two joined tables is 3079. The value 40000
// overflows its column and gives 6, a missing key 3314, a duplicate key 3022. "a" and "A" are the
// same column name, hence 3191.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(ErrorCase{"SELECT * FROM Нет", 3078}, ErrorCase{"SELECT Нет FROM [Список песен]", 3061},
                      ErrorCase{"SELECT * FROM [Список песен] WHERE Нет = 1 AND Тоже = 2", 3061},
                      ErrorCase{"SELECT Исполнитель FROM Исполнитель INNER JOIN [Список песен] ON "
                                "Исполнитель.Исполнитель = [Список "
                                "песен].Исполнитель",
                                3079},
                      ErrorCase{"SELECT * FROM [Список песен] WHERE [Название песни] = 5", 3464},
                      ErrorCase{"SELECT * FROM [Список песен] WHERE [Номер песни] = '1251'", 3464},
                      ErrorCase{"INSERT INTO Серверы VALUES (1, 'Снова', 'x', True)", 3022},
                      ErrorCase{"INSERT INTO Исполнитель VALUES (40000, 'x', False, 1, 1)", 6},
                      ErrorCase{"INSERT INTO Серверы ([Сервер ID], Нет) VALUES (7, 1)", 3127},
                      ErrorCase{"INSERT INTO Серверы VALUES (7)", 3346},
                      ErrorCase{"INSERT INTO Серверы (Описание) VALUES ('без ключа')", 3314},
                      ErrorCase{"DELETE FROM Исполнитель WHERE Исполнитель = 21", 3200},
                      ErrorCase{"UPDATE Серверы SET Описание = 'x' WHERE Нет = 1", 3061},
                      ErrorCase{"CREATE TABLE Серверы (a LONG)", 3010},
                      ErrorCase{"CREATE TABLE Новая (a LONG, A TEXT)", 3191},
                      ErrorCase{"SELECT * FROM Серверы WHERE Count(*) > 1", 3096}));

TEST_F(SongBase, DataDefinitionChangesWhatQueriesSee) {
  Exec("CREATE TABLE Пробная (Код COUNTER PRIMARY KEY, Имя TEXT(5))");
  EXPECT_EQ(Exec("INSERT INTO Пробная (Имя) VALUES ('один')"), 1);
  EXPECT_EQ(Exec("INSERT INTO Пробная (Имя) VALUES ('два')"), 1);
  EXPECT_EQ(Column("SELECT Код FROM Пробная", "Код"), "1|2");
  // The word has nine letters and the column holds five. After the column is widened to 20 the
  // same insert succeeds.
  EXPECT_EQ(ErrorOf("INSERT INTO Пробная (Имя) VALUES ('шестьбукв')"), 3163);
  Exec("ALTER TABLE Пробная ALTER COLUMN Имя TEXT(20)");
  EXPECT_EQ(Exec("INSERT INTO Пробная (Имя) VALUES ('шестьбукв')"), 1);
  // The three names stored so far differ, so the unique index can be built over them.
  Exec("CREATE UNIQUE INDEX ПоИмени ON Пробная (Имя)");
  EXPECT_EQ(ErrorOf("INSERT INTO Пробная (Имя) VALUES ('ОДИН')"), 3022);  // unique without regard to case
  // The writer removes neither indexes nor tables: both are refused, and the base stays as it was.
  EXPECT_EQ(ErrorOf("DROP INDEX ПоИмени ON Пробная"), 3251);
  EXPECT_EQ(ErrorOf("INSERT INTO Пробная (Имя) VALUES ('ОДИН')"), 3022);
  EXPECT_EQ(ErrorOf("DROP TABLE Пробная"), 3251);
  // The refused inserts left neither rows nor gaps: the third name stored has the number 3.
  EXPECT_EQ(Column("SELECT Код FROM Пробная", "Код"), "1|2|3");
  EXPECT_EQ(ErrorOf("SELECT * FROM Нет_такой"), 3078);
}

// A comma join narrowed by equalities of WHERE joins by them as INNER JOIN ... ON does, instead of
// building every pairing first; a join that would still hold too many rows fails with 3035.
TEST_F(SongBase, CommaJoinsKeyOnTheEqualitiesOfWhere) {
  for (const char* t : {"A", "B", "C"}) Exec(std::string("CREATE TABLE ") + t + " (id LONG, v LONG)");
  Exec("INSERT INTO A (id, v) VALUES (1, 1)");
  // Each pass copies the whole table with ids shifted by step, so the rows double: 1, 2, 4 and so
  // on up to 32768 after the pass with step 16384. The ids run from 1 without gaps and v is 1
  // everywhere.
  for (int64_t step = 1; step < 32768; step *= 2)
    Exec("INSERT INTO A (id, v) SELECT id + " + std::to_string(step) + " AS id, v FROM A");
  Exec("INSERT INTO B (id, v) SELECT id, v FROM A");
  Exec("INSERT INTO C (id, v) SELECT id, v FROM A");
  // The counts follow from the data. B.id > 32760 leaves 32761 to 32768, which is 8 rows. In the
  // LEFT JOIN on A.id = B.v only A.id = 1 finds partners, all 32768 rows of B, and the other 32767
  // rows of A get Nulls. IS NULL counts those 32767, while A.v = B.v drops them and counts the
  // 32768 pairs.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"SELECT COUNT(*) AS n FROM A, B, C WHERE A.id = B.id AND B.id = C.id", "32768"},
      {"SELECT COUNT(*) AS n FROM A, B, C WHERE C.id = B.id AND A.id = C.id AND A.id < 100", "99"},
      {"SELECT COUNT(*) AS n FROM A INNER JOIN B ON A.id = B.id, C WHERE C.id = B.id AND C.v = 1 AND A.id > "
       "1",
       "32767"},
      {"SELECT COUNT(*) AS n FROM A, B WHERE A.id = B.id AND A.v = B.v AND B.id > 32760", "8"},
      {"SELECT COUNT(*) AS n FROM A LEFT JOIN B ON A.id = B.v WHERE B.id IS NULL", "32767"},
      {"SELECT COUNT(*) AS n FROM A LEFT JOIN B ON A.id = B.v WHERE A.v = B.v", "32768"},
  };
  for (const Case& c : cases) EXPECT_EQ(Column(c.text, "n"), c.want) << c.text;
  // Without an equality this would be 32768 * 32768 pairs, over a billion.
  EXPECT_EQ(ErrorOf("SELECT COUNT(*) FROM A, B"), 3035);
  // A and B join by key to 32768 rows, but nothing ties C to them, so the last step would again
  // pair everything.
  EXPECT_EQ(ErrorOf("SELECT COUNT(*) FROM A, B, C WHERE A.id = B.id"), 3035);
}

// Statements too deep for the engine's walks fail with Jet's 3360 "Query is too complex."
// (long chains of operators are parsed without recursion and counted); a deep but bounded one
// runs. So do more than 32 tables in one statement.
TEST_F(SongBase, DeepOrWideStatementsAreTooComplex) {
  // chain("1", "+", 3) gives "1+1+1". With an empty term it yields just the operators, so
  // chain("", "+1", 600) appends "+1" 599 times.
  auto chain = [](const std::string& term, const std::string& op, int n) {
    std::string s = term;
    for (int i = 1; i < n; ++i) s += op + term;
    return s;
  };
  // Lists one table n times as s1 to sn and ties each alias to s1 by its key, so the joined result
  // stays small and only the number of tables is put to the test.
  auto tables = [](int n) {
    std::string from, where;
    for (int i = 1; i <= n; ++i) {
      from += (i > 1 ? ", " : "") + std::string("Серверы s") + std::to_string(i);
      if (i > 1)
        where +=
            (i > 2 ? " AND " : "") + std::string("s1.[Сервер ID] = s") + std::to_string(i) + ".[Сервер ID]";
    }
    return "SELECT COUNT(*) AS n FROM " + from + " WHERE " + where;
  };
  // An error of 0 means that the statement must run. Chains of 900 terms pass, yet two chains of
  // 600 fail when one sits inside a function at the bottom of the other, so the depth of nested
  // chains counts together.
  struct Case {
    std::string what, text;
    int error;
  } cases[] = {
      {"30,000 terms", "SELECT " + chain("1", "+", 30000) + " FROM Серверы", 3360},
      {"a 40,000-term OR chain", "SELECT * FROM Серверы WHERE " + chain("[Сервер ID] = 1", " OR ", 40000),
       3360},
      {"30,000 parentheses in FROM",
       "SELECT * FROM " + std::string(30000, '(') + "Серверы" + std::string(30000, ')'), 3360},
      {"100,000 NOTs", "SELECT * FROM Серверы WHERE " + chain("NOT", " ", 100000) + " Поддерживать", 3360},
      {"deep parentheses in WHERE",
       "SELECT * FROM Серверы WHERE " + std::string(5000, '(') + "1=1" + std::string(5000, ')'), 3360},
      {"chains nested in functions",
       "SELECT Abs(Abs(" + chain("1", "+", 600) + ")" + chain("", "+1", 600) + ") FROM Серверы", 3360},
      {"33 tables", tables(33), 3360},
      {"900 terms", "SELECT " + chain("1", "+", 900) + " AS n FROM Серверы", 0},
      {"500 ANDs", "SELECT COUNT(*) AS n FROM Серверы WHERE " + chain("[Сервер ID] > 0", " AND ", 500), 0},
      {"32 tables", tables(32), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.what;
  // Checks the sum as well, since a chain that merely ran without an error could still have lost
  // terms.
  EXPECT_EQ(Column("SELECT " + chain("1", "+", 900) + " AS n FROM Серверы WHERE [Сервер ID] = 1", "n"),
            "900");
  // Each of the three servers matches itself once under every alias, so the count stays 3.
  EXPECT_EQ(Column(tables(32), "n"), "3");
}

}  // namespace
}  // namespace jet::sql
