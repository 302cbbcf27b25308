// Values at the edges of what Jet holds, on real files through the data-access objects: text
// outside the Basic Multilingual Plane, bytes that are not UTF-8, numbers and dates past their
// types' ranges, and the functions, operators and patterns whose corner cases Jet defines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jet/engine.h"
#include "jet/status.h"
#include "test_support.h"

namespace jet {
namespace {

using write::testing::ExpectClean;
using write::testing::MdbJson;
using write::testing::MdbReader;
using write::testing::Quote;
using write::testing::ScratchDir;

template <typename F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

const char* const kLocale = ";LANGID=0x0419;CP=1251;COUNTRY=0";

// A memo long enough to live on long-value pages of its own, every fourth character an emoji.
std::string LongMemo() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += i % 4 == 0 ? "\U0001F3A4" : i % 4 == 1 ? "ё" : "a";
  return s + " конец";
}

TEST(TextOutsideTheBmp, StoredExactlyAndReadBackByEveryReader) {
  ScratchDir dir;
  const std::string path = dir.File("emoji.mdb");
  DBEngine engine;
  Workspace& ws = engine.DefaultWorkspace();
  const struct {
    int id;
    std::string s, m;
  } rows[] = {
      {1, "\U0001F600", "\U0001F600"},
      {2, "a\U0001F600b", "plain text that compresses"},
      {3, "Ёлка \U0001F384 и 𝄞", "x\U0001F600y"},
      {4, "plain", LongMemo()},
      {5, std::string(10, 'z') + "\U0010FFFF", "\U00010000"},  // the first and last planes' ends
  };
  {
    auto db = ws.CreateDatabase(path, kLocale);
    db->Execute("CREATE TABLE T (id LONG NOT NULL PRIMARY KEY, s TEXT(20), m MEMO)");
    // Through SQL literals and through a record set.
    for (const auto& r : rows) {
      if (r.id % 2 == 0) continue;
      EXPECT_EQ(
          db->Execute("INSERT INTO T VALUES (" + std::to_string(r.id) + ", '" + r.s + "', '" + r.m + "')"),
          1);
    }
    auto rs = db->OpenRecordset("T", RecordsetType::kDynaset);
    for (const auto& r : rows) {
      if (r.id % 2 == 1) continue;
      rs->AddNew();
      rs->Fields("id").SetValue(Value::Int(r.id));
      rs->Fields("s").SetValue(Value::Text(r.s));
      rs->Fields("m").SetValue(Value::Text(r.m));
      rs->Update();
    }
    rs->Close();
    // A column's size counts UTF-16 units, as Jet's do: two for each of these.
    EXPECT_EQ(ErrorOf([&] {
                db->Execute("INSERT INTO T VALUES (9, '" + std::string(11, 'x') +
                            "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600', Null)");
              }),
              static_cast<int>(Dao::kFieldTooSmall));
    db->Close();
  }
  auto db = ws.OpenDatabase(path);
  auto rs = db->OpenRecordset("SELECT * FROM T ORDER BY id", RecordsetType::kSnapshot);
  for (const auto& r : rows) {
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields("id").Value().AsInt(), r.id);
    EXPECT_EQ(rs->Fields("s").Value().AsText(), r.s) << r.id;
    EXPECT_EQ(rs->Fields("m").Value().AsText(), r.m) << r.id;
    rs->MoveNext();
  }
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  auto found = db->OpenRecordset(
      "SELECT id FROM T WHERE s = 'a\U0001F600b' OR m LIKE '*\U0001F384*' OR s LIKE "
      "'*\U0001F384*' ORDER BY id",
      RecordsetType::kSnapshot);
  ASSERT_FALSE(found->Eof());
  EXPECT_EQ(found->Fields("id").Value().AsInt(), 2);
  found->MoveNext();
  ASSERT_FALSE(found->Eof());
  EXPECT_EQ(found->Fields("id").Value().AsInt(), 3);
  found->Close();
  db->Close();

  // mdb-reader reads every value as written; mdbtools 1.0 reads every row and the text within the
  // Basic Multilingual Plane exactly (it turns each unit of a surrogate pair into '?').
  auto by_id = [](const std::vector<write::testing::Row>& got) {
    std::map<std::string, write::testing::Row> out;
    for (const auto& r : got) out[r.at("id").value_or("")] = r;
    return out;
  };
  if (auto other = MdbReader(path, "T")) {
    auto got = by_id(*other);
    ASSERT_EQ(got.size(), std::size(rows));
    for (const auto& r : rows) {
      EXPECT_EQ(got[std::to_string(r.id)].at("s"), r.s) << r.id;
      EXPECT_EQ(got[std::to_string(r.id)].at("m"), r.m) << r.id;
    }
  }
  auto tools = by_id(MdbJson(path, "T"));
  ASSERT_EQ(tools.size(), std::size(rows));
  EXPECT_EQ(tools["2"].at("m"), rows[1].m);
  EXPECT_EQ(tools["4"].at("s"), rows[3].s);
  ExpectClean(path);
}

// An indexed column takes the characters whose sort codes are known; one past the plane is refused
// with a message that shows it as typed, and the table is left as it was.
TEST(TextOutsideTheBmp, AnIndexedColumnNamesTheCharacterItCannotSort) {
  ScratchDir dir;
  const std::string path = dir.File("index.mdb");
  DBEngine engine;
  auto db = engine.DefaultWorkspace().CreateDatabase(path, kLocale);
  db->Execute("CREATE TABLE T (id LONG NOT NULL PRIMARY KEY, s TEXT(20))");
  db->Execute("CREATE INDEX ts ON T (s)");
  EXPECT_EQ(db->Execute("INSERT INTO T VALUES (1, 'Ёлка')"), 1);
  try {
    db->Execute("INSERT INTO T VALUES (2, 'a\U0001F600')");
    ADD_FAILURE() << "an unsortable character was indexed";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("\U0001F600"), std::string::npos) << e.what();
  }
  auto rs = db->OpenRecordset("SELECT COUNT(*) AS n FROM T", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("n").Value().AsInt(), 1);
  rs->Close();
  db->Close();
  ExpectClean(path);
}

// Bytes that are not UTF-8 are refused wherever they come in, and nothing half-decoded is stored:
// C3 41 must not become U+00C1.
TEST(MalformedText, RefusedFromRecordSetsStatementsCriteriaAndJetdb) {
  ScratchDir dir;
  const std::string path = dir.File("bad.mdb");
  DBEngine engine;
  auto db = engine.DefaultWorkspace().CreateDatabase(path, kLocale);
  db->Execute("CREATE TABLE T (id LONG NOT NULL PRIMARY KEY, s TEXT(20), m MEMO)");
  const std::string cases[] = {
      "C\xC3"
      "A",                 // a lead byte without its continuation
      "\xC0\xAF",          // an overlong '/'
      "\xED\xA0\x80",      // a surrogate written out
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "x\x80",             // a stray continuation byte
      "\xE2\x82",          // cut short
  };
  const int conversion = static_cast<int>(Dao::kConversion);
  for (const std::string& bad : cases) {
    auto rs = db->OpenRecordset("T", RecordsetType::kDynaset);
    rs->AddNew();
    rs->Fields("id").SetValue(Value::Int(1));
    EXPECT_EQ(ErrorOf([&] {
                rs->Fields("s").SetValue(Value::Text(bad));
                rs->Update();
              }),
              conversion)
        << Quote(bad);
    rs->CancelUpdate();
    rs->Close();
    EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO T VALUES (2, '" + bad + "', Null)"); }), conversion);
    EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO T (id, [" + bad + "]) VALUES (3, 1)"); }), conversion);
    auto all = db->OpenRecordset("T", RecordsetType::kDynaset);
    EXPECT_EQ(ErrorOf([&] { all->FindFirst("s = '" + bad + "'"); }), conversion);
    all->Close();
    EXPECT_EQ(ErrorOf([&] { db->CreateTableDef("N" + bad, {{"a", jet::Type::kLong}}); }), conversion);
  }
  auto rs = db->OpenRecordset("SELECT COUNT(*) AS n FROM T", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("n").Value().AsInt(), 0);
  rs->Close();
  db->Close();

  const std::string jetdb = std::string(SINGARA_BIN_DIR) + "/jetdb";
  int status = 0;
  const std::string out = write::testing::Run(Quote(jetdb) + " sql " + Quote(path) + " " +
                                                  Quote("INSERT INTO T VALUES (4, 'C\xC3"
                                                        "A', Null)") +
                                                  " 2>&1",
                                              &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("error 3421"), std::string::npos) << out;
  EXPECT_EQ(MdbJson(path, "T").size(), 0u);
  ExpectClean(path);
}

// Values past their types' ranges are refused with Overflow, through SQL and record sets alike,
// and nothing is stored: no infinity, no NaN, no date the calendar cannot show.
TEST(Overflow, ValuesPastTheirTypesAreRefused) {
  ScratchDir dir;
  const std::string path = dir.File("overflow.mdb");
  DBEngine engine;
  auto db = engine.DefaultWorkspace().CreateDatabase(path, kLocale);
  db->Execute("CREATE TABLE T (id LONG NOT NULL PRIMARY KEY, d DATETIME, x DOUBLE, f SINGLE)");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* column;
    const char* literal;  // in SQL
    Value value;          // through a record set
  } cases[] = {
      {"d", "1e300", Value::Date(1e300)},
      {"d", "3000000", Value::Date(3000000)},    // past 31 December 9999
      {"d", "2958466", Value::Date(2958466)},    // 1 January 10000
      {"d", "-657435", Value::Date(-657435.5)},  // before 1 January 100
      {"d", "'1e309'", Value::Double(inf)},      // text that reads as an infinite number
      {"x", "1e309", Value::Double(inf)},
      {"x", "-1e309", Value::Double(-inf)},
      {"x", "1e308*10", Value::Double(std::nan(""))},
      {"f", "1e39", Value::Double(1e39)},
      {"f", "-3.5e38", Value::Double(-3.5e38)},
      {"f", "3.4028236e38", Value::Double(3.4028236e38)},  // rounds past FLT_MAX
  };
  const int overflow = static_cast<int>(Dao::kNumericOverflow);
  for (const auto& c : cases) {
    EXPECT_EQ(
        ErrorOf([&] {
          db->Execute(std::string("INSERT INTO T (id, ") + c.column + ") VALUES (1, " + c.literal + ")");
        }),
        overflow)
        << c.column << " = " << c.literal;
    auto rs = db->OpenRecordset("T", RecordsetType::kDynaset);
    rs->AddNew();
    rs->Fields("id").SetValue(Value::Int(2));
    EXPECT_EQ(ErrorOf([&] {
                rs->Fields(c.column).SetValue(c.value);
                rs->Update();
              }),
              overflow)
        << c.column << " = " << c.literal;
    rs->CancelUpdate();
    rs->Close();
  }
  // The limits themselves fit.
  EXPECT_EQ(db->Execute("INSERT INTO T VALUES (3, #12/31/9999 23:59:59#, 1.7976931348623157e308, "
                        "3.4028234e38)"),
            1);
  EXPECT_EQ(db->Execute("INSERT INTO T VALUES (4, #1/1/100#, -1.7976931348623157e308, -3.4028234e38)"), 1);
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { db->Execute(std::string("UPDATE T SET ") + c.column + " = " + c.literal); }),
              overflow)
        << c.column << " = " << c.literal;
  db->Close();
  auto again = engine.DefaultWorkspace().OpenDatabase(path);
  auto rs = again->OpenRecordset("SELECT * FROM T ORDER BY id", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("id").Value().AsInt(), 3);
  EXPECT_EQ(rs->Fields("d").Value().AsText(), "12/31/9999 23:59:59");
  EXPECT_EQ(rs->Fields("x").Value().AsDouble(), 1.7976931348623157e308);
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("d").Value().AsText(), "1/1/100");
  EXPECT_EQ(static_cast<float>(rs->Fields("f").Value().AsDouble()), -3.4028234e38f);
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  again->Close();
  ExpectClean(path);
}

// Expressions: a result past a Double's range, a date no calendar holds, a power with no value and
// a whole-number product past 64 bits, each as Jet has them.
TEST(Overflow, ExpressionsRaiseJetsErrors) {
  ScratchDir dir;
  DBEngine engine;
  auto db = engine.DefaultWorkspace().CreateDatabase(dir.File("expr.mdb"), kLocale);
  db->Execute("CREATE TABLE One (id LONG)");
  db->Execute("INSERT INTO One VALUES (1)");
  const struct {
    const char* expression;
    Dao error;  // or kInvalidCall... ; 0 for a value
    const char* value;
  } cases[] = {
      {"1e308*10", Dao::kNumericOverflow, ""},
      {"1e308+1e308", Dao::kNumericOverflow, ""},
      {"-1e308-1e308", Dao::kNumericOverflow, ""},
      {"1e308/1e-308", Dao::kNumericOverflow, ""},
      {"10^400", Dao::kNumericOverflow, ""},
      {"1e309", Dao::kNumericOverflow, ""},
      {"'1e309' + 1", Dao::kNumericOverflow, ""},
      {"VAL('1e309')", Dao::kNumericOverflow, ""},
      {"VAL('inf')", Dao(0), "0"},
      {"YEAR(1e300)", Dao::kNumericOverflow, ""},
      {"MONTH(-1e300)", Dao::kNumericOverflow, ""},
      {"YEAR(2958466)", Dao::kNumericOverflow, ""},
      {"YEAR(2958465.5)", Dao(0), "9999"},
      {"#12/31/9999# + 1", Dao::kNumericOverflow, ""},
      {"#1/1/100# - 1", Dao::kNumericOverflow, ""},
      {"CLNG(1e300)", Dao::kNumericOverflow, ""},
      {"CINT(40000)", Dao::kNumericOverflow, ""},
      {"0^-1", Dao::kInvalidCall, ""},
      {"(-8)^0.5", Dao::kInvalidCall, ""},
      {"2^-1", Dao(0), "0.5"},
      {"-2^2", Dao(0), "-4"},
      {"0^0", Dao(0), "1"},
      {"CLNG(2147483647) * CLNG(2147483647) * CLNG(2147483647)", Dao::kNumericOverflow, ""},
      {"CLNG(2147483647) * CLNG(2147483647)", Dao(0), "4611686014132420609"},
      {"1e18 \\ -1", Dao(0), "-1000000000000000000"},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT ") + c.expression + " AS v FROM One";
    if (c.error == Dao(0)) {
      auto rs = db->OpenRecordset(sql, RecordsetType::kSnapshot);
      EXPECT_EQ(rs->Fields("v").Value().AsText(), c.value) << c.expression;
      rs->Close();
    } else {
      EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(sql, RecordsetType::kSnapshot); }), static_cast<int>(c.error))
          << c.expression;
    }
  }
  db->Close();
}

// INSTR with and without its start and compare arguments, and LIKE with an unclosed bracket.
TEST(Functions, InstrAndUnclosedBracketsAsJetHasThem) {
  ScratchDir dir;
  DBEngine engine;
  auto db = engine.DefaultWorkspace().CreateDatabase(dir.File("functions.mdb"), kLocale);
  db->Execute("CREATE TABLE One (id LONG, s TEXT(20))");
  db->Execute("INSERT INTO One VALUES (1, 'a[b')");
  const struct {
    const char* expression;
    Dao error;
    const char* value;
  } cases[] = {
      {"INSTR('abcb', 'b')", Dao(0), "2"},
      {"INSTR(1, 'abcb', 'b')", Dao(0), "2"},
      {"INSTR(3, 'abcb', 'b')", Dao(0), "4"},
      {"INSTR(5, 'abcb', 'b')", Dao(0), "0"},
      {"INSTR(2, 'Ёлка ёлка', 'ЁЛ')", Dao(0), "6"},
      {"INSTR(1, 'aBc', 'b', 0)", Dao(0), "0"},
      {"INSTR(1, 'aBc', 'B', 0)", Dao(0), "2"},
      {"INSTR(1, 'aBc', 'b', 1)", Dao(0), "2"},
      {"INSTR(2, 'abc', '')", Dao(0), "2"},
      {"INSTR(4, 'abc', '')", Dao(0), "4"},
      {"INSTR(5, 'abc', '')", Dao(0), "0"},
      {"INSTR(2, Null, 'a') IS NULL", Dao(0), "True"},
      {"INSTR(0, 'abc', 'a')", Dao::kInvalidCall, ""},
      {"INSTR(-1, 'abc', 'a')", Dao::kInvalidCall, ""},
      {"INSTR(1, 'abc', 'a', 2)", Dao::kInvalidCall, ""},
      {"s LIKE '*[[]*'", Dao(0), "True"},
      {"s LIKE 'a[b'", Dao::kInvalidPattern, ""},
      {"s LIKE '['", Dao::kInvalidPattern, ""},
      {"s LIKE '*[!'", Dao::kInvalidPattern, ""},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT ") + c.expression + " AS v FROM One";
    if (c.error == Dao(0)) {
      auto rs = db->OpenRecordset(sql, RecordsetType::kSnapshot);
      EXPECT_EQ(rs->Fields("v").Value().AsText(), c.value) << c.expression;
      rs->Close();
    } else {
      EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(sql, RecordsetType::kSnapshot); }), static_cast<int>(c.error))
          << c.expression;
    }
  }
  EXPECT_EQ(
      ErrorOf([&] { db->OpenRecordset("SELECT * FROM One WHERE s LIKE '['", RecordsetType::kSnapshot); }),
      static_cast<int>(Dao::kInvalidPattern));
  db->Close();
}

// A table may refer to itself, as Jet allows: a parent row in the same table, kept through
// reopening, with its cascades, readable by the other readers and sound to the checker.
TEST(Relationships, ATableReferringToItself) {
  ScratchDir dir;
  const std::string path = dir.File("self.mdb");
  DBEngine engine;
  const int required = static_cast<int>(Dao::kRelatedRequired);
  const int related = static_cast<int>(Dao::kRelatedRecords);
  {
    auto db = engine.DefaultWorkspace().CreateDatabase(path, kLocale);
    db->Execute(
        "CREATE TABLE Узлы (id LONG NOT NULL PRIMARY KEY, parent LONG, name TEXT(20), CONSTRAINT "
        "Родитель FOREIGN KEY (parent) REFERENCES Узлы (id))");
    db->Execute(
        "CREATE TABLE Ветви (id LONG NOT NULL PRIMARY KEY, parent LONG, CONSTRAINT Ветвь FOREIGN KEY "
        "(parent) REFERENCES Ветви ON UPDATE CASCADE ON DELETE CASCADE)");
    for (const char* row : {"(1, Null, 'корень')", "(2, 1, 'ветка')", "(3, 2, 'лист')"})
      EXPECT_EQ(db->Execute(std::string("INSERT INTO Узлы VALUES ") + row), 1);
    db->Execute(
        "CREATE TABLE Листья (id LONG NOT NULL PRIMARY KEY, ветвь LONG, CONSTRAINT Лист FOREIGN KEY "
        "(ветвь) REFERENCES Ветви ON UPDATE CASCADE ON DELETE CASCADE)");
    for (const char* row : {"(1, Null)", "(2, 1)", "(3, 2)", "(4, 1)"})
      EXPECT_EQ(db->Execute(std::string("INSERT INTO Ветви VALUES ") + row), 1);
    EXPECT_EQ(db->Execute("INSERT INTO Листья VALUES (1, 2)"), 1);
    db->Close();
  }
  auto db = engine.DefaultWorkspace().OpenDatabase(path);
  EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO Узлы VALUES (4, 9, 'сирота')"); }), required);
  EXPECT_EQ(ErrorOf([&] { db->Execute("UPDATE Узлы SET parent = 7 WHERE id = 3"); }), required);
  EXPECT_EQ(ErrorOf([&] { db->Execute("DELETE FROM Узлы WHERE id = 1"); }), related);
  EXPECT_EQ(ErrorOf([&] { db->Execute("UPDATE Узлы SET id = 10 WHERE id = 2"); }), related);
  EXPECT_EQ(db->Execute("DELETE FROM Узлы WHERE id = 3"), 1);
  // The cascades walk the table into itself: a changed key reaches its children (seen at once by
  // the next query, here and in the other table), a deleted parent takes its whole subtree.
  EXPECT_EQ(db->Execute("UPDATE Ветви SET id = 20 WHERE id = 2"), 1);
  auto rs = db->OpenRecordset("SELECT parent FROM Ветви WHERE id = 3", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("parent").Value().AsInt(), 20);
  rs->Close();
  rs = db->OpenRecordset("SELECT ветвь FROM Листья", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("ветвь").Value().AsInt(), 20);
  rs->Close();
  EXPECT_EQ(db->Execute("DELETE FROM Ветви WHERE id = 2 OR id = 1"), 1);
  rs = db->OpenRecordset("SELECT COUNT(*) AS n FROM Ветви", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("n").Value().AsInt(), 0);
  rs->Close();
  rs = db->OpenRecordset("SELECT COUNT(*) AS n FROM Листья", RecordsetType::kSnapshot);
  EXPECT_EQ(rs->Fields("n").Value().AsInt(), 0);
  rs->Close();
  db->Close();
  if (auto other = MdbReader(path, "Узлы")) {
    EXPECT_EQ(other->size(), 2u);
  }
  EXPECT_EQ(MdbJson(path, "Узлы").size(), 2u);
  ExpectClean(path);
}

}  // namespace
}  // namespace jet
