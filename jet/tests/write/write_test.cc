// The writer end to end: databases, tables and rows it makes or changes are read back by this
// engine, by mdbtools and by mdb-reader with the same values, and `jetdb check` finds no damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "jet/status.h"
#include "test_support.h"
#include "write/database.h"
#include "write/fault_env.h"
#include "write/journal.h"
#include "write/rc4.h"
#include "write/row_codec.h"

namespace jet::write {
namespace {

using testing::ExpectClean;
using testing::MdbJson;
using testing::MdbReader;
using testing::Row;
using testing::ScratchDir;

// The tests build a database or copy one from the corpus, change it through WritableMdb and
// compare the outcome with a model held in plain C++ values. Named supplies column and value pairs
// for inserts and updates; Vals supplies whole rows in column order and index keys.
// ExpectReadersSee turns the model into the text the outside readers print and compares row by
// row, so its handle on the file is closed with db.reset() first. Tests over FaultEnv keep their
// file in memory, where no other process can read it: they check it in this process or write a
// copy to disk.
const std::string kLocale = ";LANGID=0x0419;CP=1251;COUNTRY=0";

// Literals of the tests' rows: a Currency amount × 10,000 and a date as days.
struct Currency {
  // Ten-thousandths of a unit, so no rounding takes place: 10000 is 1.0000 and -123456789 is
  // -12345.6789.
  int64_t scaled = 0;
};
struct DateTime {
  // Days since 1899-12-30, the fraction being the time of day: 36526.75 is 2000-01-01 18:00.
  double days = 0;
};

// One value of a row literal, taken from a plain C++ value.
struct V {
  Value v;
  // The constructors are not explicit, so one braced list can mix numbers, strings, flags and
  // ready Values. Value() passes through here as Null.
  V(Value x) : v(std::move(x)) {}
  V(int64_t i) : v(Value::Int(i)) {}
  // Needed beside the int64_t overload: a plain int converts equally well to int64_t, bool and
  // double, so a literal such as 1 would be ambiguous without it.
  V(int i) : v(Value::Int(i)) {}
  V(bool b) : v(Value::Bool(b)) {}
  V(double d) : v(Value::Double(d)) {}
  V(std::string s) : v(Value::Text(std::move(s))) {}
  // Without this overload a string literal would become a bool, because the built-in conversion
  // from pointer to bool ranks above the one that builds a std::string.
  V(const char* s) : v(Value::Text(s)) {}
  V(Currency c) : v(Value::Currency(c.scaled)) {}
  V(DateTime d) : v(Value::Date(d.days)) {}
  V(const Bytes& b) : v(Value::Binary(ToString(b))) {}
};

// A column left out of the list is not the same as one given Value(): Insert fills the former from
// its default, if it has one, while the latter asks for Null.
NamedValues Named(std::initializer_list<std::pair<std::string, V>> values) {
  NamedValues out;
  for (const auto& [name, v] : values) out.emplace_back(name, v.v);
  return out;
}

// Values go by position. Compared with Get or Scan there must be one for each column in the order
// of the definition; as a Seek key, one for each column of the index.
std::vector<Value> Vals(std::initializer_list<V> values) {
  std::vector<Value> out;
  for (const V& v : values) out.push_back(v.v);
  return out;
}

// For text, `size` counts characters: a column of 40 refuses a value of 41. It stays 0 for memos
// and for types whose width is fixed.
ColumnSpec Col(const std::string& name, uint8_t type, uint16_t size = 0) {
  ColumnSpec c;
  c.name = name;
  c.type = type;
  c.size = size;
  return c;
}

// The two flags are easily swapped at the call: `primary` comes first, so a unique index that is
// not the primary key is written Index(name, cols, false, true).
IndexSpec Index(const std::string& name, std::vector<std::string> cols, bool primary = false,
                bool unique = false) {
  IndexSpec s;
  s.name = name;
  // The second member is true for ascending order; a descending column is made by setting it to
  // false afterwards.
  for (auto& c : cols) s.columns.emplace_back(c, true);
  s.primary = primary;
  s.unique = unique;
  return s;
}

// Gives 0 when `fn` succeeds, so comparing with 0 asserts success. Only the engine's Error is
// caught; another exception leaves the function and fails the test.
int ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// Binary mode keeps the bytes exact for comparisons before and after a change. A file that cannot
// be opened gives an empty string, so check the size before indexing into the result.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Days since 1899-12-30 as mdbtools prints them (MM/DD/YY HH:MM:SS) and mdb-reader (ISO, UTC).
std::string MdbToolsDate(double days) {
  // 25569 is the number of days from 1899-12-30 to 1970-01-01. For 45000.5 that leaves 19431.5
  // days, or 1678881600 seconds: 03/15/23 12:00:00. Rounding matters, since a fraction such as 1/7
  // of a day may fall just under a whole second and truncation would print one second less.
  time_t t = static_cast<time_t>(std::llround((days - 25569.0) * 86400.0));
  char buf[32];
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &tm);
  return buf;
}
std::string IsoDate(double days) {
  time_t t = static_cast<time_t>(std::llround((days - 25569.0) * 86400.0));
  char buf[40];
  struct tm tm;
  gmtime_r(&t, &tm);
  // The milliseconds can be a fixed .000 because the time was rounded to whole seconds above.
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// One value in the text each reader prints for it.
struct Printed {
  // nullopt stands for Null and is kept apart from an empty string, which only one of the readers
  // reports as such.
  std::optional<std::string> mdbtools, mdb_reader;
};

// The switch is on the column's type and not on the value's, because the same value prints
// differently by column: a flag is 1 or 0 in one reader and true or false in the other, and
// numbers are formatted by the column they came from.
Printed Print(uint8_t type, const Value& v) {
  if (v.is_null()) return {std::nullopt, std::nullopt};
  switch (type) {
    case kBool:
      return {v.AsBool() ? "1" : "0", v.AsBool() ? "true" : "false"};
    case kMoney: {
      int64_t s = v.AsCurrency();
      char buf[40];
      // The sign is written separately because the whole part alone can lose it: -5000 has a whole
      // part of 0 and must print as -0.5000. The remainder is padded to four digits, so 1 prints
      // as 0.0001.
      std::snprintf(buf, sizeof buf, "%s%lld.%04lld", s < 0 ? "-" : "",
                    static_cast<long long>(std::llabs(s) / 10000),
                    static_cast<long long>(std::llabs(s) % 10000));
      return {buf, buf};
    }
    case kDateTime: {
      double d = v.AsDouble();
      return {MdbToolsDate(d), IsoDate(d)};
    }
    case kFloat:
    case kDouble: {
      char buf[40];
      // %g keeps six significant digits, so doubles that differ only beyond those compare equal
      // here; 1e300 prints as 1e+300. Exact values are checked through this engine's own Get and
      // Scan.
      std::snprintf(buf, sizeof buf, "%g", v.AsDouble());
      return {buf, buf};
    }
    case kText:
    case kMemo:
      return {v.text(), v.text()};
    default: {
      std::string s = std::to_string(v.AsInt());
      return {s, s};
    }
  }
}

// Every reader holds exactly `expected` rows (compared as sets: readers differ in row order).
void ExpectReadersSee(const std::string& file, const std::string& table, const TableDef& def,
                      const std::vector<std::vector<Value>>& expected) {
  // Multisets ignore order but still count equal rows, so a row that a reader returns twice or
  // drops once is noticed.
  std::multiset<std::string> want_tools, want_reader;
  for (const auto& row : expected) {
    std::string a, b;
    // Each row becomes one string such as "N=1|Text=z|Tail=end|", with the columns in the order of
    // the definition. Every row of `expected` must therefore hold a value for each column.
    for (size_t i = 0; i < def.columns.size(); ++i) {
      Printed p = Print(def.columns[i].type, row[i]);
      // mdbtools leaves Null and empty text out of its objects.
      bool empty_memo =
          (def.columns[i].type == kMemo || def.columns[i].type == kText) && p.mdbtools && p.mdbtools->empty();
      a +=
          def.columns[i].name + "=" + (p.mdbtools && !empty_memo ? *p.mdbtools : std::string("<null>")) + "|";
      // Unlike the text for mdbtools, this one keeps an empty string apart from Null, since
      // mdb-reader reports the two differently.
      b += def.columns[i].name + "=" + (p.mdb_reader ? *p.mdb_reader : std::string("<null>")) + "|";
    }
    want_tools.insert(a);
    want_reader.insert(b);
  }
  // Builds the same kind of string from what a reader returned. It walks the columns of the
  // definition and not the keys of the object, so a key left out by the reader counts as Null and
  // the order of keys does not matter.
  auto flatten = [&](const std::vector<Row>& rows, bool tools) {
    std::multiset<std::string> got;
    for (const auto& r : rows) {
      std::string s;
      for (const auto& c : def.columns) {
        auto it = r.find(c.name);
        // Absent keys, JSON nulls and, for mdbtools, empty text fall together as <null>. The rule
        // has to match the one used for the expected rows above, or equal rows would differ.
        bool present = it != r.end() && it->second &&
                       !(tools && (c.type == kMemo || c.type == kText) && it->second->empty());
        s += c.name + "=" + (present ? *it->second : std::string("<null>")) + "|";
      }
      got.insert(s);
    }
    return got;
  };
  // Keeps a failure readable in large tables: at most three rows of each side that the other side
  // lacks, each cut to 300 bytes.
  auto differ = [](const std::multiset<std::string>& got, const std::multiset<std::string>& want) {
    std::string out;
    int shown = 0;
    for (const auto& g : got)
      if (!want.count(g) && shown++ < 3) out += "  read:     " + g.substr(0, 300) + "\n";
    shown = 0;
    for (const auto& w : want)
      if (!got.count(w) && shown++ < 3) out += "  expected: " + w.substr(0, 300) + "\n";
    return out;
  };
  int status = 0;
  // The schema is read apart from the rows because the JSON of a table with no rows, or with Nulls
  // only, could not show that a column is missing.
  std::string schema = testing::Run("mdb-schema " + testing::Quote(file) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(schema.find("CREATE TABLE [" + table + "]"), std::string::npos)
      << "mdb-schema does not list " << table;
  for (const auto& c : def.columns)
    EXPECT_NE(schema.find("[" + c.name + "]"), std::string::npos)
        << "mdb-schema does not list column " << c.name;
  auto tools = flatten(MdbJson(file, table), true);
  EXPECT_TRUE(tools == want_tools) << "mdbtools disagrees on " << table << ":\n" << differ(tools, want_tools);
  // Without mdb-reader the optional is empty and this half of the comparison is left out; the
  // mdbtools half has already run.
  if (auto rows = MdbReader(file, table)) {
    auto got = flatten(*rows, false);
    EXPECT_TRUE(got == want_reader) << "mdb-reader disagrees on " << table << ":\n"
                                    << differ(got, want_reader);
  }
}

// Rows come in scan order, which several tests compare directly with the order of their inserts.
// The values are copied, so the result stays usable after the database is closed.
std::vector<std::vector<Value>> AllRows(WritableMdb& db, const std::string& table) {
  std::vector<std::vector<Value>> rows;
  db.Scan(table, [&](RowId, const std::vector<Value>& v) {
    rows.push_back(v);
    // Returning true asks for the next row.
    return true;
  });
  return rows;
}

// --- Creating databases ----------------------------------------------------------------------

TEST(CreateDatabase, CatalogIsReadByEveryReader) {
  ScratchDir dir;
  std::string file = dir.File("new.mdb");
  WritableMdb::Create(file, kLocale);
  int status = 0;
  // -S includes the system tables, which mdb-tables leaves out by default, and -1 prints one name
  // a line.
  std::string tables = testing::Run("mdb-tables -S -1 " + testing::Quote(file), &status);
  EXPECT_EQ(status, 0);
  for (const char* t : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"})
    EXPECT_NE(tables.find(t), std::string::npos) << t;
  std::set<std::string> objects;
  for (const auto& r : MdbJson(file, "MSysObjects")) objects.insert(*r.at("Name"));
  EXPECT_EQ(objects, (std::set<std::string>{"Tables", "Databases", "Relationships", "MSysDb", "MSysObjects",
                                            "MSysACEs", "MSysQueries", "MSysRelationships"}));
  if (testing::HaveMdbReader()) {
    // The set above would hide a name that occurs twice; counting the rows as well rules that out.
    EXPECT_TRUE(MdbReader(file, "MSysObjects")->size() == 8);
  }
  ExpectClean(file);
  // Creating over a file that exists is refused, so a database cannot be replaced by mistake.
  EXPECT_EQ(ErrorOf([&] { WritableMdb::Create(file, kLocale); }), 3204);
}

// The writer and the reader take one name in any letter case for the same name, beyond ASCII and
// Russian too: a second column or table differing only so is refused, and either spelling finds it.
TEST(CreateDatabase, NamesMatchInAnyLetterCaseAsTheReaderMatchesThem) {
  ScratchDir dir;
  std::string file = dir.File("names.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  // Table names are keys of the catalog's name index, whose sort codes this engine knows for Latin-1
  // and Cyrillic only: the last two are tried as column names alone.
  struct Case {
    const char* stored;
    // The same letters with the case of each swapped, so upper to lower and lower to upper are
    // both tried.
    const char* other;
    bool as_table;
  } cases[] = {{"Étude", "éTUDE", true},
               {"Ölçü", "öLÇÜ", true},
               {"Ёлка", "ёЛКА", true},
               {"Łódź", "łÓDŹ", false},
               {"Ωμέγα", "ωΜέΓΑ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ErrorOf([&] {
                db->CreateTable({"T", {Col(c.stored, kLong), Col(c.other, kLong)}, {}});
              }),
              3191);
    // `c` refers into the array, so the pointer difference is the index of the case: "Łódź" is
    // number 3 and its table is "Column 3", looked up as "COLUMN 3".
    const std::string table = c.as_table ? c.stored : "Column " + std::to_string(&c - cases);
    const std::string other = c.as_table ? c.other : "COLUMN " + std::to_string(&c - cases);
    db->CreateTable({table, {Col(c.stored, kLong)}, {}});
    EXPECT_EQ(ErrorOf([&] { db->CreateTable({other, {Col("N", kLong)}, {}}); }), 3010);
    // Both the table and the column are given in the other spelling; the row count then shows that
    // the row reached the table made under the first one.
    db->Insert(other, {{c.other, Value::Int(7)}});
    EXPECT_EQ(db->Definition(other).row_count, 1u);
    // Stays false if the callback does not run at all, so a table the reader cannot find fails the
    // test as well.
    bool found = false;
    // ReadRows hands over the reading side's own jet::TableDef, so this checks the name matching
    // of the reader and not that of the writer.
    db->ReadRows(other, [&](jet::Pager&, const jet::TableDef& def, std::span<const jet::Column* const>,
                            const jet::CodePage&) { found = def.FindColumn(c.other) != nullptr; });
    EXPECT_TRUE(found);
  }
}

// Reads the first page byte by byte, without the engine's own header code, because a writer and a
// reader sharing one mistake about the layout would still agree with each other.
TEST(CreateDatabase, HeaderHoldsCodePageSortOrderAndMaskedPassword) {
  struct Case {
    std::string password;
  };
  // No password, a plain ASCII one, and a Cyrillic one that contains a semicolon. The semicolon
  // also separates the options of the locale string, so the value of pwd, which comes last, must
  // not be cut there.
  for (const Case& c : {Case{""}, Case{"QuietOak"}, Case{"Пароль;1"}}) {
    ScratchDir dir;
    std::string file = dir.File("p.mdb");
    WritableMdb::Create(file, kLocale + (c.password.empty() ? "" : ";pwd=" + c.password));
    std::string raw = FileBytes(file);
    ASSERT_GE(raw.size(), 4096u);
    Bytes page(reinterpret_cast<const std::byte*>(raw.data()),
               reinterpret_cast<const std::byte*>(raw.data()) + 4096);
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    // RC4 XORs the data with a key stream, so applying it again with the same key restores the
    // plain bytes. The range covers 0x18 to 0x97, which includes all the fields read below; they
    // mean nothing before this step.
    Rc4Apply(key, std::span<std::byte>(page).subspan(0x18, 128));
    EXPECT_EQ(Get16(page, 0x3C), 1251u);
    EXPECT_EQ(Get16(page, 0x6E), 0x0409u) << "General sort order";
    double created;
    uint64_t bits = Get64(page, 0x72);
    // The eight bytes are the bit pattern of a double; copying them avoids reading an integer
    // object through a pointer to another type.
    std::memcpy(&created, &bits, 8);
    // Only the whole days of the date go into the mask. 45000.5 gives 45000, or 0xAFC8, whose
    // bytes from the lowest up are C8 AF 00 00.
    uint32_t mask = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(created)));
    Bytes pw = ToUcs2(c.password);
    // The field is 40 bytes long, 20 characters of UCS-2, and shorter passwords are padded with
    // zeros before masking. With an empty password the field is therefore just the four mask bytes
    // repeated ten times.
    pw.resize(40);
    for (size_t i = 0; i < 40; ++i)
      EXPECT_EQ(Get8(page, 0x42 + i), static_cast<uint8_t>(pw[i]) ^ ((mask >> (8 * (i % 4))) & 0xFF)) << i;
    if (c.password.empty()) {
      // A database without a password ignores the one it is given instead of refusing it.
      EXPECT_NO_THROW(WritableMdb::Open(file, "anything"));
    } else {
      EXPECT_EQ(ErrorOf([&] { WritableMdb::Open(file, "wrong"); }), 3031);
      EXPECT_EQ(ErrorOf([&] { WritableMdb::Open(file, ""); }), 3031);
      EXPECT_NO_THROW(WritableMdb::Open(file, c.password));
      if (testing::HaveMdbReader()) {
        EXPECT_EQ(MdbReader(file, "MSysObjects", c.password)->size(), 8u);
      }
    }
    ExpectClean(file, c.password);
  }
}

// --- Tables and rows -------------------------------------------------------------------------

TableSpec EveryType() {
  TableSpec t;
  t.name = "Все типы";
  ColumnSpec id = Col("Id", kLong);
  id.autonumber = true;
  t.columns = {id,
               Col("Flag", kBool),
               Col("Small", kByte),
               Col("Int", kInt),
               Col("Long", kLong),
               Col("Single", kFloat),
               Col("Double", kDouble),
               Col("Money", kMoney),
               Col("When", kDateTime),
               Col("Name", kText, 40),
               Col("Note", kMemo)};
  t.indexes = {Index("PrimaryKey", {"Id"}, true)};
  return t;
}

// Covers the ends of the integer ranges, negative and zero amounts, dates with and without a time,
// and text that is Cyrillic, ASCII, empty or Null. Each row is checked by its id right after the
// insert, then in a full scan, then through the other readers.
TEST(Rows, EveryTypeRoundTripsThroughEveryReader) {
  ScratchDir dir;
  std::string file = dir.File("types.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  db->CreateTable(EveryType());
  struct Case {
    bool flag;
    int64_t small, i16, i32;
    double single, dbl;
    int64_t money;
    double when;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {true, 0, -32768, std::numeric_limits<int32_t>::min(), 1.5, -2.25, -123456789, 45000.5,
       "Песня про ёжика"},
      {false, 255, 32767, std::numeric_limits<int32_t>::max(), -0.5, 1e300, 922337203685477LL, 1.25,
       "plain ASCII"},
      {true, 7, 0, 0, 0, 0, 0, 36526.75, ""},
      {false, 1, 1, 1, 3, 3, 1, 40000, std::nullopt},
      {true, 9, -1, -1, 2, 2.5, 10000, 45123.0, "ab"},  // too short to compress
  };
  std::vector<std::vector<Value>> expected;
  // Numbering starts at 1 and rises by one a row, so five inserts give 1 to 5.
  int64_t next_id = 1;
  for (const Case& c : cases) {
    NamedValues v = Named({{"Flag", c.flag},
                           {"Small", c.small},
                           {"Int", c.i16},
                           {"Long", c.i32},
                           {"Single", c.single},
                           {"Double", c.dbl},
                           {"Money", Currency{c.money}},
                           {"When", DateTime{c.when}}});
    // Null text is produced by leaving the column out, not by passing Null; neither Name nor Note
    // has a default, so they read back as Null.
    if (c.name) v.emplace_back("Name", Value::Text(*c.name));
    if (c.name) v.emplace_back("Note", Value::Text(*c.name + " — заметка"));
    RowId id = db->Insert("Все типы", v);
    std::vector<Value> want = Vals(
        {next_id++, c.flag, c.small, c.i16, c.i32, c.single, c.dbl, Currency{c.money}, DateTime{c.when},
         c.name ? Value::Text(*c.name) : Value(), c.name ? Value::Text(*c.name + " — заметка") : Value()});
    EXPECT_EQ(db->Get("Все типы", id), want);
    expected.push_back(want);
  }
  TableDef def = db->Definition("Все типы");
  EXPECT_EQ(def.row_count, std::size(cases));
  EXPECT_EQ(def.next_autonumber, std::size(cases)) << "the last AutoNumber given";
  EXPECT_EQ(AllRows(*db, "Все типы"), expected);
  db.reset();
  ExpectReadersSee(file, "Все типы", def, expected);
  // Rights for the accounts of the Tables container, as Access gives a new table.
  size_t aces = 0;
  // An object's id in the catalog is the page of its definition, hence the comparison with
  // def.page. Each matching row adds 1 to the count.
  for (const auto& r : MdbJson(file, "MSysACEs")) aces += *r.at("ObjectId") == std::to_string(def.page);
  EXPECT_EQ(aces, 3u);
  ExpectClean(file);
}

// Refusals must come before anything is stored: after all the cases the table still has no rows
// and the checker finds no damage.
TEST(Rows, ValuesThatDoNotFitAreRefused) {
  ScratchDir dir;
  std::string file = dir.File("bad.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  db->CreateTable(EveryType());
  struct Case {
    // In turn: 256 does not fit a byte, 40000 is above the 32767 of a 16-bit integer, "x" is no
    // number, 41 characters exceed a size of 40, and the last column does not exist.
    NamedValues values;
    int error;
  } cases[] = {
      {Named({{"Small", int64_t{256}}}), 6},       {Named({{"Int", int64_t{40000}}}), 6},
      {Named({{"Long", std::string("x")}}), 3464}, {Named({{"Name", std::string(41, 'a')}}), 3163},
      {Named({{"Nope", int64_t{1}}}), 3265},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { db->Insert("Все типы", c.values); }), c.error);
  EXPECT_EQ(db->Definition("Все типы").row_count, 0u);
  EXPECT_EQ(ErrorOf([&] { db->Insert("Нет такой", Named({})); }), 3078);
  db.reset();
  ExpectClean(file);
}

// The length decides how a memo is stored, so the lengths sit on both sides of the points where
// the form changes. All rows share one table, which also mixes the forms on its pages.
TEST(Rows, MemoOfAnyLengthInEveryStorageForm) {
  ScratchDir dir;
  std::string file = dir.File("memo.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "Memo";
  // Tail comes after the memo in the row, so it shows whether each storage form leaves the next
  // column readable.
  t.columns = {Col("N", kLong), Col("Text", kMemo), Col("Tail", kText, 10)};
  db->CreateTable(t);
  // Inline (<= 64 bytes), one long-value row, page chains; one byte a character and UCS-2.
  std::vector<std::vector<Value>> expected;
  int64_t n = 0;
  // Lengths count characters, not bytes. In UCS-2, 30 characters take 60 bytes and 33 take 66, one
  // on either side of the 64-byte limit for inline text; 100,000 need a long chain of pages.
  for (size_t len : {size_t{0}, size_t{1}, size_t{30}, size_t{33}, size_t{64}, size_t{65}, size_t{1024},
                     size_t{1025}, size_t{3999}, size_t{4001}, size_t{12000}, size_t{100000}}) {
    // The unit is a string because "я" is two bytes in UTF-8 and would not fit a char.
    for (const std::string unit : {"z", "я"}) {
      std::string s;
      // From length 97 on, every 97th character is a line break. The readers print it as an
      // escape, which must come back as the same character and must not split the row's line of
      // output.
      for (size_t i = 0; i < len; ++i) s += i % 97 == 96 ? std::string("\n") : unit;
      db->Insert("Memo", Named({{"N", n}, {"Text", s}, {"Tail", std::string("end")}}));
      // `n` is raised only here, after the insert has used it, so the row and its expected copy
      // carry the same number.
      expected.push_back(Vals({n++, s, std::string("end")}));
    }
  }
  EXPECT_EQ(AllRows(*db, "Memo"), expected);
  TableDef def = db->Definition("Memo");
  db.reset();
  ExpectReadersSee(file, "Memo", def, expected);
  ExpectClean(file);
}

// Random updates and deletes run against the database and a model in step. The model is keyed by
// the id given at insert, so the final Get calls also prove that a row which moved to another page
// is still reached by its first id.
TEST(Rows, UpdatesThatGrowMoveRowsAndDeletesFreeThem) {
  ScratchDir dir;
  std::string file = dir.File("grow.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "Grow";
  t.columns = {Col("N", kLong), Col("A", kText, 255), Col("B", kText, 255), Col("M", kMemo)};
  // A is indexed and changes in two of the four kinds of step, so its entries have to be replaced
  // along with the row.
  t.indexes = {Index("PrimaryKey", {"N"}, true), Index("A", {"A"})};
  db->CreateTable(t);
  std::map<RowId, std::vector<Value>> model;
  for (int64_t i = 0; i < 120; ++i) {
    RowId id = db->Insert("Grow", Named({{"N", i}, {"A", std::string("a") + std::to_string(i)}}));
    model[id] = Vals({i, std::string("a") + std::to_string(i), Value(), Value()});
  }
  // A fixed seed repeats the same steps on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  auto ids = [&] {
    std::vector<RowId> v;
    for (auto& [k, x] : model) v.push_back(k);
    return v;
  };
  for (int step = 0; step < 300; ++step) {
    auto all = ids();
    RowId id = all[rng() % all.size()];
    switch (rng() % 4) {
      case 0: {  // grow past the page: the row moves, its id stays
        // 200 to 254 characters, below the column's limit of 255, so the update is not refused for
        // its length.
        std::string a(200 + rng() % 55, static_cast<char>('a' + rng() % 26));
        std::string b;
        // Up to 254 Cyrillic letters. They are appended one by one because each is two bytes in
        // UTF-8 while the column's limit counts characters.
        for (size_t k = rng() % 255; k > 0; --k) b += "Ж";
        db->Update("Grow", id, Named({{"A", a}, {"B", b}}));
        model[id][1] = Value::Text(a);
        model[id][2] = Value::Text(b);
        break;
      }
      case 1: {  // shrink
        db->Update("Grow", id, Named({{"A", std::string("s")}, {"B", Value()}}));
        model[id][1] = Value::Text("s");
        model[id][2] = Value();
        break;
      }
      case 2: {
        // 0 to 8,999 bytes, so one row may go from an inline memo to a chain of pages and back,
        // and each change has to release what the old text used.
        std::string m(rng() % 9000, 'm');
        db->Update("Grow", id, Named({{"M", m}}));
        model[id][3] = Value::Text(m);
        break;
      }
      default:
        // Deletes stop at 40 rows, so the model does not run empty and the remainder by all.size()
        // above stays defined.
        if (model.size() > 40) {
          db->Delete("Grow", id);
          model.erase(id);
          // No row is inserted after the first 120, so a deleted id cannot have been given to
          // another row and must be reported as not found.
          EXPECT_EQ(ErrorOf([&] { db->Get("Grow", id); }), 3021);
        }
    }
  }
  std::vector<std::vector<Value>> expected;
  for (auto& [id, v] : model) {
    EXPECT_EQ(db->Get("Grow", id), v) << id;
    expected.push_back(v);
  }
  EXPECT_EQ(db->Definition("Grow").row_count, model.size());
  TableDef def = db->Definition("Grow");
  db.reset();
  ExpectReadersSee(file, "Grow", def, expected);
  ExpectClean(file);
}

// Past 512 pages the global map and the table's maps no longer fit a row's window and become
// reference maps; readers still find every row.
TEST(Rows, LargeTablesPromoteTheirUsageMaps) {
  ScratchDir dir;
  std::string file = dir.File("big.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "Big";
  t.columns = {Col("N", kLong), Col("S", kText, 255), Col("M", kMemo)};
  t.indexes = {Index("PrimaryKey", {"N"}, true)};
  db->CreateTable(t);
  // One transaction for all 6,000 rows; otherwise each insert would be a commit of its own.
  db->Begin();
  // A row has 250 characters of text and 300 to 799 of memo, about 800 together. At one byte each,
  // 6,000 rows need some 4.8 MB, or about 1,170 pages of 4,096 bytes, well past the 512 where the
  // maps change form.
  for (int64_t i = 0; i < 6000; ++i)
    db->Insert("Big", Named({{"N", i},
                             {"S", std::string(250, static_cast<char>('a' + i % 26))},
                             {"M", std::string(static_cast<size_t>(300 + i % 500), 'm')}}));
  db->Commit();
  for (int64_t i = 0; i < 6000; i += 7) {
    auto rows = db->Seek("Big", "PrimaryKey", Vals({i}));
    ASSERT_EQ(rows.size(), 1u);
    // Of the 858 rows visited, the 429 with an odd number are deleted, which leaves 5,571. The
    // even ones are only looked up.
    if (i % 2) db->Delete("Big", rows[0]);
  }
  EXPECT_GT(db->pager().page_count(), 1100u) << "the maps must have needed promotion";
  size_t left = db->Definition("Big").row_count;
  db.reset();
  ExpectClean(file);
  EXPECT_EQ(MdbJson(file, "Big").size(), left);
  if (auto rows = MdbReader(file, "Big")) {
    EXPECT_EQ(rows->size(), left);
  }
}

// These rules are properties of a column and not part of its type, so they are tried twice: with
// the handle that created the table and with one that has to load them from the file.
TEST(Rows, RequiredDefaultsAndZeroLengthStrings) {
  ScratchDir dir;
  std::string file = dir.File("props.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "Props";
  ColumnSpec empty_ok = Col("Path", kText, 120);
  empty_ok.allow_zero_length = true;
  // A default is an expression written as text: two quote marks mean the empty string, while an
  // empty default_value is how Col leaves a column without one.
  empty_ok.default_value = "\"\"";
  ColumnSpec required = Col("Name", kText, 50);
  required.required = true;
  required.allow_zero_length = false;
  ColumnSpec score = Col("Score", kInt);
  score.default_value = "0";
  t.columns = {required, empty_ok, score};
  db->CreateTable(t);
  // Path and Score are left out and come back as their defaults, an empty string and 0, and not as
  // Null.
  RowId id = db->Insert("Props", Named({{"Name", std::string("x")}}));
  EXPECT_EQ(db->Get("Props", id), Vals({std::string("x"), std::string(""), int64_t{0}}));
  EXPECT_EQ(ErrorOf([&] { db->Insert("Props", Named({{"Path", std::string("p")}})); }), 3314);
  // An empty string in a column that forbids it has an error of its own, apart from the one for a
  // missing value.
  EXPECT_EQ(ErrorOf([&] { db->Insert("Props", Named({{"Name", std::string("")}})); }), 3315);
  EXPECT_EQ(ErrorOf([&] { db->Update("Props", id, Named({{"Name", Value()}})); }), 3314);
  // The properties live in the catalog: a new process enforces them too.
  db = WritableMdb::Open(file);
  EXPECT_TRUE(db->Properties("Props", "name").required);
  EXPECT_EQ(ErrorOf([&] { db->Insert("Props", Named({{"Score", int64_t{3}}})); }), 3314);
  // Wider text keeps the rows.
  db->Insert("Props", Named({{"Name", std::string("y")}, {"Path", std::string(100, 'q')}}));
  // 121 characters are one more than the column takes; the 180 inserted after widening show that
  // the new limit is in force.
  EXPECT_EQ(ErrorOf([&] {
              db->Insert("Props", Named({{"Name", std::string("z")}, {"Path", std::string(121, 'q')}}));
            }),
            3163);
  db->WidenText("Props", "Path", 200);
  db->Insert("Props", Named({{"Name", std::string("z")}, {"Path", std::string(180, 'q')}}));
  // The size can only grow here: going from 200 back to 100 is refused, since stored values of 180
  // would no longer fit.
  EXPECT_EQ(ErrorOf([&] { db->WidenText("Props", "Path", 100); }), 3259);
  // x, y and z; the refused inserts are not counted.
  EXPECT_EQ(db->Definition("Props").row_count, 3u);
  int status = 0;
  std::string schema = testing::Run("mdb-schema " + testing::Quote(file), &status);
  EXPECT_NE(schema.find("[Path]\t\t\tText (200)"), std::string::npos) << schema;
  db.reset();
  ExpectClean(file);
}

// Checks both ends of a transaction against the bytes of the file. The second batch uses the same
// keys as the one rolled back, so entries left behind in the primary key would show up as
// duplicates.
TEST(Rows, TransactionsLandWholeOrNotAtAll) {
  ScratchDir dir;
  std::string file = dir.File("txn.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "T";
  t.columns = {Col("N", kLong), Col("S", kText, 20)};
  t.indexes = {Index("PrimaryKey", {"N"}, true)};
  db->CreateTable(t);
  std::string before = FileBytes(file);
  db->Begin();
  for (int64_t i = 0; i < 500; ++i) db->Insert("T", Named({{"N", i}, {"S", std::string("row")}}));
  // The open transaction sees its own rows before they are committed.
  EXPECT_EQ(db->Definition("T").row_count, 500u);
  db->Rollback();
  EXPECT_EQ(db->Definition("T").row_count, 0u);
  EXPECT_EQ(FileBytes(file), before) << "a rolled back transaction writes nothing";
  db->Begin();
  for (int64_t i = 0; i < 500; ++i) db->Insert("T", Named({{"N", i}}));
  // A refused row inside a transaction leaves the others in it.
  EXPECT_EQ(ErrorOf([&] { db->Insert("T", Named({{"N", int64_t{7}}})); }), 3022);
  db->Commit();
  // A second handle reads the count from the file, so it does not depend on what the first one
  // holds in memory.
  EXPECT_EQ(WritableMdb::Open(file)->Definition("T").row_count, 500u);
  // The transaction has ended with the first Commit; a second one without Begin is an error.
  EXPECT_EQ(ErrorOf([&] { db->Commit(); }), 3034);
  db.reset();
  ExpectClean(file);
}

// --- Indexes -----------------------------------------------------------------------------------

// 3,000 durable commits: on the in-memory file system, and the file checked on disk at two points.
TEST(Indexes, StayInStepThroughSplitsDeletesAndUpdates) {
  ScratchDir dir;
  FaultEnv env;
  const std::string file = "/db/idx.mdb";
  // ExpectClean may run a separate program, which cannot see the in-memory file, so the bytes are
  // first written to a real one. The temporary stream closes at the end of its statement, which
  // flushes the copy before the check.
  auto expect_clean = [&] {
    const std::string copy = dir.File("idx.mdb");
    std::filesystem::remove(copy);
    std::ofstream(copy, std::ios::binary) << env.Contents(file);
    ExpectClean(copy);
  };
  WritableMdb::Create(file, kLocale, &env);
  auto db = WritableMdb::Open(file, "", &env);
  TableSpec t;
  t.name = "Songs";
  t.columns = {Col("N", kLong), Col("Title", kText, 100), Col("When", kDateTime), Col("Seen", kBool),
               Col("Score", kInt)};
  IndexSpec title_desc = Index("TitleDesc", {"Title"});
  // Turns Title into a descending key, so the same titles are kept in both directions by two
  // indexes.
  title_desc.columns[0].second = false;
  t.indexes = {Index("PrimaryKey", {"N"}, true), Index("Title", {"Title", "N"}), title_desc,
               Index("When", {"When"}), Index("SeenScore", {"Seen", "Score"})};
  db->CreateTable(t);
  const std::vector<std::string> words = {"Ёлка", "ёж",         "Арбат",  "аист",     "Ъ",    "Zebra",
                                          "zoo",  "Apple",      "Яблоко", "Мама-мия", "It's", "№ 5",
                                          "Été",  "  spaces  ", "Щука",   "хор"};
  std::mt19937 rng(11);
  std::vector<int64_t> order(3000);
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  // Keys inserted in random order land in the middle of existing pages, so splits happen
  // throughout the tree and not just at its right edge.
  std::shuffle(order.begin(), order.end(), rng);
  std::map<int64_t, RowId> ids;
  db->Begin();
  for (int64_t n : order) {
    // The word, the number and up to 49 trailing x's vary the keys in length and in shared
    // beginnings. The longest title is 62 characters, within the column's 100.
    std::string title = words[static_cast<size_t>(n) % words.size()] + " " + std::to_string(n % 37) +
                        std::string(n % 50, 'x');
    ids[n] = db->Insert("Songs", Named({{"N", n},
                                        {"Title", title},
                                        {"When", DateTime{40000.0 + static_cast<double>(n % 100) / 7}},
                                        {"Seen", n % 3 == 0},
                                        {"Score", int64_t{n % 11 - 5}}}));
  }
  db->Commit();
  expect_clean();
  EXPECT_EQ(db->Seek("Songs", "PrimaryKey", Vals({int64_t{1234}})), std::vector<RowId>{ids[1234]});
  EXPECT_EQ(db->Seek("Songs", "PrimaryKey", Vals({int64_t{99999}})), std::vector<RowId>{});
  // Seen needs n divisible by 3 and a score of -5 needs n divisible by 11, so n is a multiple of
  // 33: 0 to 2970, which makes 91 rows.
  EXPECT_EQ(db->Seek("Songs", "SeenScore", Vals({true, int64_t{-5}})).size(), 91u);
  // Text keys ignore letter case, as the General sort order does.
  auto upper = db->Seek("Songs", "TitleDesc", Vals({std::string("ЁЛКА 0")}));
  // Only row 0 has exactly the title "Ёлка 0": n would have to be a multiple of 16, 37 and 50 at
  // once, and the next such number is 14,800.
  EXPECT_FALSE(upper.empty());
  // Delete two thirds, change the keys of the rest.
  for (auto& [n, id] : ids) {
    // Rows whose number divides by 3 stay, 1,000 in all. Their new titles share a long beginning
    // and their scores become equal, so the indexes are packed quite differently from before.
    if (n % 3 != 0)
      db->Delete("Songs", id);
    else
      db->Update(
          "Songs", id,
          Named({{"Title", std::string("перемена ") + std::to_string(3000 - n)}, {"Score", int64_t{1}}}));
  }
  EXPECT_EQ(db->Definition("Songs").row_count, 1000u);
  EXPECT_EQ(db->Seek("Songs", "PrimaryKey", Vals({int64_t{1}})), std::vector<RowId>{});
  // Edits that keep every key (another letter case, a flag and a number written back as they
  // were) leave the entries as they are: the row is still found through each index.
  db->Begin();
  for (int64_t n : {int64_t{0}, int64_t{3}, int64_t{2997}}) {
    db->Update("Songs", ids[n],
               Named({{"Title", std::string("ПЕРЕМЕНА ") + std::to_string(3000 - n)},
                      {"Seen", true},
                      {"Score", int64_t{1}}}));
    // The key does not change with the letter case but the stored text does, so leaving the
    // entries alone must not skip writing the row.
    EXPECT_EQ(db->Get("Songs", ids[n])[1], Value::Text("ПЕРЕМЕНА " + std::to_string(3000 - n)));
    EXPECT_EQ(db->Seek("Songs", "TitleDesc", Vals({"перемена " + std::to_string(3000 - n)})),
              std::vector<RowId>{ids[n]});
    EXPECT_EQ(db->Seek("Songs", "PrimaryKey", Vals({n})), std::vector<RowId>{ids[n]});
  }
  db->Commit();
  db.reset();
  expect_clean();
}

// A refusal has to undo the whole change, including what was written for the row before its
// duplicate key was found. Comparing the file's bytes shows anything left behind.
TEST(Indexes, DuplicateKeysAreRefusedAndLeaveNothing) {
  ScratchDir dir;
  std::string file = dir.File("dup.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "U";
  t.columns = {Col("N", kLong), Col("Code", kText, 10), Col("Memo", kMemo)};
  t.indexes = {Index("PrimaryKey", {"N"}, true), Index("Code", {"Code"}, false, true)};
  db->CreateTable(t);
  RowId a = db->Insert("U", Named({{"N", int64_t{1}}, {"Code", std::string("Ab")}}));
  db->Insert("U", Named({{"N", int64_t{2}}, {"Code", Value()}}));
  db->Insert("U", Named({{"N", int64_t{3}}, {"Code", Value()}}));  // Nulls are no duplicates
  std::string before = FileBytes(file);
  struct Case {
    // The first case carries a 20,000-byte memo, which needs pages of its own; they must not stay
    // in the file when the key is refused.
    NamedValues values;
    int error;
  } cases[] = {
      {Named({{"N", int64_t{1}}, {"Code", std::string("x")}, {"Memo", std::string(20000, 'm')}}), 3022},
      {Named({{"N", int64_t{4}}, {"Code", std::string("aB")}}),
       3022},                                         // the same key in the General sort order
      {Named({{"Code", std::string("new")}}), 3058},  // a primary key holds no Null
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { db->Insert("U", c.values); }), c.error);
  EXPECT_EQ(ErrorOf([&] { db->Update("U", a, Named({{"N", int64_t{2}}})); }), 3022);
  EXPECT_EQ(FileBytes(file), before) << "a refused change writes nothing";
  db->Update("U", a, Named({{"Code", std::string("AB")}}));  // its own key again is no duplicate
  // 0 means the index was created: the rows hold one code and two Nulls, and Nulls do not clash in
  // a unique index. From here on two unique indexes guard the same column.
  EXPECT_EQ(ErrorOf([&] { db->CreateIndex("U", Index("Dup", {"Code"}, false, true)); }), 0);
  db->Insert("U", Named({{"N", int64_t{5}}, {"Code", std::string("z")}}));
  db->Update("U", a, Named({{"Code", std::string("z2")}}));
  // Keys drop trailing blanks: "z2 " is the same key as "z2".
  EXPECT_EQ(ErrorOf([&] {
              db->Insert("U", Named({{"N", int64_t{6}}, {"Code", std::string("z2 ")}}));
            }),
            3022);
  db.reset();
  ExpectClean(file);
}

// A key that shortens the prefix a page's entries share makes every entry of the page longer: the
// page splits into as many pages as it takes (and a root into as many children) instead of
// refusing the key as an overflow.
TEST(Indexes, KeysThatShortenTheSharedPrefixSplitThePage) {
  struct Case {
    const char* what;
    size_t rows;
    // Gives the name of row i in the order of insertion. The last row's name is also the one
    // looked up afterwards.
    std::function<std::string(size_t)> name;
    // With v fixed at 1 and the same 255-character name, all the entries have equal keys and can
    // be told apart only by the row they point to.
    bool two_columns;
  } cases[] = {
      {"170 keys of a 30-character prefix, then 'a'", 171,
       [](size_t i) {
         // The 170 names run from 30 x's and 1000000 to 1000169, so they have 34 characters in
         // common. The final "a" shares none of them, and the entries of its page must each store
         // their beginning in full again.
         return i == 170 ? std::string("a") : std::string(30, 'x') + std::to_string(1000000 + i);
       },
       false},
      {"1,000 keys of a 10-character prefix, then one without", 1001,
       [](size_t i) { return i == 1000 ? std::string("0") : "abcdefghij" + std::to_string(i * 7919 % 1000); },
       false},
      {"3,000 keys of 50- to 240-character prefixes, then short ones", 3000,
       [](size_t i) {
         // Rows 2990 to 2999 are the single letters a to j, as 2990 divides by 26. The others have
         // 50 to 240 p's and then their number, at most 244 characters, which fits the column.
         return i >= 2990 ? std::string(1, static_cast<char>('a' + i % 26))
                          : std::string(50 + (i * 37) % 191, 'p') + std::to_string(i);
       },
       false},
      {"35,000 equal pairs in a two-column index", 35000, [](size_t) { return std::string(255, 'n'); }, true},
  };
  for (const Case& c : cases) {
    FaultEnv env;
    const std::string file = "/db/prefix.mdb";
    WritableMdb::Create(file, kLocale, &env);
    auto db = WritableMdb::Open(file, "", &env);
    TableSpec t;
    t.name = "T";
    t.columns = {Col("v", kLong), Col("name", kText, 255)};
    t.indexes = {c.two_columns ? Index("vn", {"v", "name"}) : Index("tn", {"name"})};
    db->CreateTable(t);
    int error = 0;
    try {
      db->Begin();
      for (size_t i = 0; i < c.rows; ++i) db->Insert("T", Named({{"v", int64_t{1}}, {"name", c.name(i)}}));
      db->Commit();
    } catch (const Error& e) {
      error = e.number();
      ADD_FAILURE() << c.what << ": " << e.what();
    }
    // After a failed insert or commit the counts below would only add misleading failures, so the
    // next case starts with a fresh environment.
    if (error) continue;
    const std::string last = c.name(c.rows - 1);
    const size_t seen = c.two_columns ? db->Seek("T", "vn", Vals({int64_t{1}, last})).size()
                                      : db->Seek("T", "tn", Vals({last})).size();
    size_t same = 0;
    // How many rows should match the lookup: 1 in the cases with distinct names and 35,000 in the
    // one with equal names.
    for (size_t i = 0; i < c.rows; ++i) same += c.name(i) == last;
    EXPECT_EQ(seen, same) << c.what;
    db.reset();
    CheckReport r = CheckDatabase(file, "", &env);
    EXPECT_TRUE(r.problems.empty()) << c.what << ": " << (r.problems.empty() ? "" : r.problems[0]);
    EXPECT_EQ(r.index_entries, c.rows + 37) << c.what;  // with the catalog's own
  }
}

// Keys in an unknown order cannot be placed in an index, so a write would leave it wrong; reading
// needs no keys and has to keep working.
TEST(Indexes, UnknownSortOrderMakesTheTableReadOnly) {
  ScratchDir dir;
  std::string file = dir.File("sort.mdb");
  WritableMdb::Create(file, kLocale);
  {
    auto db = WritableMdb::Open(file);
    TableSpec t;
    t.name = "Cyr";
    t.columns = {Col("Name", kText, 20)};
    t.indexes = {Index("Name", {"Name"})};
    db->CreateTable(t);
    db->Insert("Cyr", Named({{"Name", std::string("Борис")}}));
    // Give the text column another sort order, as a base made with another collation has.
    Pager& pager = db->pager();
    uint32_t page = db->Definition("Cyr").page;
    // The definition is changed through the pager, below the level of tables, since the table
    // functions used here offer no way to set a sort order. The pager needs a transaction of its
    // own for that.
    pager.Begin();
    TableDef def = ReadTableDef(pager, page);
    def.columns[0].lcid = 0x0419;
    StoreTableDef(pager, def);
    pager.Commit();
  }
  auto db = WritableMdb::Open(file);
  EXPECT_EQ(AllRows(*db, "Cyr").size(), 1u) << "still readable";
  // Replaced by the error that is caught. It is kept whole because the detail is checked as well
  // as the number, and ErrorOf returns the number alone.
  Error refused(Dao::kCorrupt, "");
  try {
    db->Insert("Cyr", Named({{"Name", std::string("Анна")}}));
  } catch (const Error& e) {
    refused = e;
  }
  EXPECT_EQ(refused.number(), 3251);
  EXPECT_NE(refused.detail().find("sort order"), std::string::npos) << refused.detail();
  EXPECT_EQ(db->Definition("Cyr").row_count, 1u);
}

// --- Relationships -------------------------------------------------------------------------------

TEST(Relationships, EnforcedBothWaysAndSeenByOtherReaders) {
  ScratchDir dir;
  std::string file = dir.File("rel.mdb");
  WritableMdb::Create(file, kLocale);
  auto db = WritableMdb::Open(file);
  TableSpec performers;
  performers.name = "Исполнители";
  performers.columns = {Col("Код", kLong), Col("Имя", kText, 50)};
  performers.indexes = {Index("PrimaryKey", {"Код"}, true)};
  TableSpec songs;
  songs.name = "Песни";
  songs.columns = {Col("Номер", kLong), Col("Исполнитель", kLong), Col("Название", kText, 80)};
  songs.indexes = {Index("PrimaryKey", {"Номер"}, true)};
  TableSpec notes;
  notes.name = "Заметки";
  notes.columns = {Col("Песня", kLong), Col("Текст", kMemo)};
  db->CreateTable(performers);
  db->CreateTable(songs);
  db->CreateTable(notes);
  RowId p1 = db->Insert("Исполнители", Named({{"Код", int64_t{1}}, {"Имя", std::string("Алла")}}));
  RowId p2 = db->Insert("Исполнители", Named({{"Код", int64_t{2}}, {"Имя", std::string("Фёдор")}}));
  RowId s1 = db->Insert(
      "Песни", Named({{"Номер", int64_t{10}}, {"Исполнитель", int64_t{1}}, {"Название", std::string("А")}}));
  db->Insert("Песни", Named({{"Номер", int64_t{11}}, {"Исполнитель", Value()}}));  // no performer is allowed
  // The referenced table and its columns come first, then the table that refers to them. The last
  // two flags turn on the cascades; with both off, a change that would orphan a row is refused.
  RelationshipSpec rel{"ИсполнителиПесни", "Исполнители", {"Код"}, "Песни", {"Исполнитель"}, false, false};
  // The rows are already there and must satisfy the relationship: song 10 refers to performer 1
  // and song 11 holds Null, which refers to nothing.
  db->CreateRelationship(rel);
  RelationshipSpec cascade{"ПесниЗаметки", "Песни", {"Номер"}, "Заметки", {"Песня"}, true, true};
  db->CreateRelationship(cascade);
  // The memo is long enough to need storage outside the row, so the cascading delete further on
  // has to release that too.
  db->Insert("Заметки", Named({{"Песня", int64_t{10}}, {"Текст", std::string(5000, 'n')}}));

  Error e(Dao::kCorrupt, "");
  try {
    db->Insert("Песни", Named({{"Номер", int64_t{12}}, {"Исполнитель", int64_t{3}}}));
  } catch (const Error& x) {
    e = x;
  }
  EXPECT_EQ(e.number(), 3201);
  EXPECT_EQ(e.description(),
            "You cannot add or change a record because a related record is required in table 'Исполнители'.");
  // The referring side is checked on updates as well as on inserts: performer 3 does not exist.
  EXPECT_EQ(ErrorOf([&] { db->Update("Песни", s1, Named({{"Исполнитель", int64_t{3}}})); }), 3201);
  EXPECT_EQ(ErrorOf([&] { db->Delete("Исполнители", p1); }), 3200);
  EXPECT_EQ(ErrorOf([&] { db->Update("Исполнители", p1, Named({{"Код", int64_t{5}}})); }), 3200);
  // Song 10 moves to performer 2. That frees performer 1 for deletion and makes performer 2 the
  // one that cannot be deleted.
  db->Update("Песни", s1, Named({{"Исполнитель", int64_t{2}}}));
  db->Delete("Исполнители", p1);  // nothing refers to it any more
  EXPECT_EQ(ErrorOf([&] { db->Delete("Исполнители", p2); }), 3200);
  // Cascades: the song's new number reaches its note; deleting the song deletes the note.
  db->Update("Песни", s1, Named({{"Номер", int64_t{20}}}));
  EXPECT_EQ(AllRows(*db, "Заметки").at(0).at(0).AsInt(), 20);
  db->Delete("Песни", s1);
  EXPECT_TRUE(AllRows(*db, "Заметки").empty());
  EXPECT_EQ(ErrorOf([&] {
              // The two columns are a text and a number, so their values could not be compared.
              db->CreateRelationship({"Bad", "Песни", {"Название"}, "Заметки", {"Песня"}, false, false});
            }),
            3368);
  EXPECT_EQ(ErrorOf([&] {
              // The types agree here, but Заметки has no index at all, so a value of the
              // referenced column need not identify a single row.
              db->CreateRelationship({"Bad", "Заметки", {"Песня"}, "Песни", {"Номер"}, false, false});
            }),
            3173)
      << "the referenced columns need a unique index";
  db.reset();
  auto rels = MdbJson(file, "MSysRelationships");
  std::set<std::string> names;
  // In the catalog szObject is the table that refers and szReferencedObject the one referred to,
  // the reverse of the order in RelationshipSpec.
  for (const auto& r : rels)
    names.insert(*r.at("szRelationship") + ":" + *r.at("szObject") + "->" + *r.at("szReferencedObject"));
  EXPECT_EQ(names,
            (std::set<std::string>{"ИсполнителиПесни:Песни->Исполнители", "ПесниЗаметки:Заметки->Песни"}));
  // The second row is the relationship made with both cascades on.
  EXPECT_EQ(*rels.at(1).at("grbit"), "4352");
  if (auto r = MdbReader(file, "MSysRelationships")) {
    EXPECT_EQ(r->size(), 2u);
  }
  ExpectClean(file);
}

// --- Files made by Access ------------------------------------------------------------------------

TEST(AccessFiles, ChangesKeepEveryIndexAndRelationship) {
  SINGARA_REQUIRE_CORPUS();
  ScratchDir dir;
  // Works on a writable copy, so the corpus file itself stays as it is for other tests.
  std::string file = dir.Corpus("indexTestV2000.mdb");
  auto db = WritableMdb::Open(file);
  // Table1 refers to Table2 (cascade delete) and Table3 (cascade update).
  auto t2 = AllRows(*db, "Table2");
  ASSERT_FALSE(t2.empty());
  // Keys are taken from rows that exist, so the inserts below satisfy both relationships and fail
  // only where the test means them to.
  int64_t key2 = t2[0][0].AsInt();
  int64_t key3 = AllRows(*db, "Table3").at(0).at(0).AsInt();
  for (int64_t i = 0; i < 200; ++i)
    db->Insert("Table1", Named({{"id", 1000 + i},
                                {"otherfk1", key2},
                                {"otherfk2", key3},
                                {"data", std::string("новый ") + std::to_string(i)}}));
  EXPECT_EQ(ErrorOf([&] {
              db->Insert("Table1", Named({{"id", int64_t{5000}}, {"otherfk1", int64_t{987654}}}));
            }),
            3201);
  EXPECT_EQ(ErrorOf([&] { db->Insert("Table1", Named({{"id", int64_t{1000}}})); }), 3022);
  std::vector<RowId> ids;
  // The ids are collected first, so no row is deleted or changed while a scan is still running.
  db->Scan("Table1", [&](RowId id, const std::vector<Value>&) {
    ids.push_back(id);
    return true;
  });
  // Of each three rows, the first is deleted, the second updated and the third left alone, so the
  // later checks see all three kinds side by side.
  for (size_t i = 0; i < ids.size(); i += 3) db->Delete("Table1", ids[i]);
  for (size_t i = 1; i < ids.size(); i += 3)
    db->Update("Table1", ids[i], Named({{"data", std::string(45, 'u')}}));
  // A new index over rows Access wrote, and a unique one the rows refuse.
  db->CreateIndex("Table1", Index("data", {"data"}));
  // The updated rows all hold the same 45 letters, so a unique index over them must fail. It must
  // also leave no trace: the five indexes counted next include "data" but not this one.
  EXPECT_EQ(ErrorOf([&] { db->CreateIndex("Table1", Index("dataUnique", {"data"}, false, true)); }), 3022);
  TableDef def = db->Definition("Table1");
  EXPECT_EQ(def.logical.size(), 5u);
  auto rows = AllRows(*db, "Table1");
  db.reset();
  ExpectReadersSee(file, "Table1", def, rows);
  ExpectClean(file);
}

// Runs the same insert loop over files with different indexes, rules and contents. A table may
// rightly refuse rows, so the test counts those accepted and expects each reader to find the old
// rows plus exactly that number.
TEST(AccessFiles, EveryJet4CorpusFileTakesRowsAndStaysSound) {
  SINGARA_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    const char* table;
    const char* password;
  } cases[] = {{"testV2003.mdb", "Table1", ""},
               {"testV2000.mdb", "Table1", ""},
               {"compIndexTestV2000.mdb", "Table1", ""},
               {"testPromotionV2003.mdb", "jobDB1", ""},
               {"V2003_with-password.mdb", "Table1", "password"},
               {"overflowTestV2000.mdb", "Table1", ""},
               {"delTestV2000.mdb", "Table", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    std::string file = dir.Corpus(c.file);
    auto db = WritableMdb::Open(file, c.password);
    std::vector<std::string> names = db->TableNames();
    if (std::find(names.begin(), names.end(), c.table) == names.end()) {
      ADD_FAILURE() << "no table " << c.table;
      continue;
    }
    TableDef def = db->Definition(c.table);
    auto before = AllRows(*db, c.table);
    // New rows with values made up for each column type, unique where a key may need it.
    size_t added = 0;
    for (int round = 0; round < 300; ++round) {
      NamedValues nv;
      for (const Column& col : def.columns) {
        // The writer assigns these itself.
        if (col.autonumber()) continue;
        int64_t n = 100000 + round;
        switch (col.type) {
          case kBool:
            nv.emplace_back(col.name, Value::Bool(round % 2 == 0));
            break;
          case kInt:
            // 1000 to 1299, which fits 16 bits; the values used for Long columns, from 100000 up,
            // would not.
            nv.emplace_back(col.name, Value::Int(round + 1000));
            break;
          case kLong:
            nv.emplace_back(col.name, Value::Int(n));
            break;
          case kFloat:
          case kDouble:
            nv.emplace_back(col.name, Value::Double(round * 1.5));
            break;
          case kMoney:
            nv.emplace_back(col.name, Value::Currency(n * 100));
            break;
          case kDateTime:
            nv.emplace_back(col.name, Value::Date(40000.25 + round));
            break;
          case kText:
            // col.length is in bytes at two a character, so half of it is the limit in characters.
            // substr counts UTF-8 bytes, of which a character takes one or more, so the result
            // cannot be too long. The number stands near the front so that a cut tends to take the
            // table name and keep the texts distinct.
            nv.emplace_back(
                col.name,
                Value::Text(
                    (std::string("р") + std::to_string(round) + "-" + c.table).substr(0, col.length / 2)));
            break;
          case kMemo:
            // From empty up to 11,063 bytes, so the memos of one table use different storage
            // forms.
            nv.emplace_back(col.name, Value::Text(std::string(static_cast<size_t>(round) * 37, 'm')));
            break;
          default:
            break;  // left Null
        }
      }
      try {
        db->Insert(c.table, nv);
        ++added;
      } catch (const Error& e) {
        // Three refusals are acceptable for made-up values: a related row is required, the table
        // is read-only because of its sort order, or a required column was left Null. Any other
        // error fails the test. The loop then stops, and the rows added so far still count.
        ASSERT_TRUE(e.number() == 3201 || e.number() == 3251 || e.number() == 3314) << e.what();
        break;
      }
    }
    if (added == 0) std::printf("%s: no row could be added (refused as expected)\n", c.file);
    EXPECT_EQ(db->Definition(c.table).row_count, before.size() + added);
    db.reset();
    ExpectClean(file, c.password);
    EXPECT_EQ(MdbJson(file, c.table).size(), before.size() + added);
    if (auto rows = MdbReader(file, c.table, c.password)) {
      EXPECT_EQ(rows->size(), before.size() + added);
    }
  }
}

// --- Faults at the level of whole changes ----------------------------------------------------------

TEST(Faults, FailedChangesLeaveTheDatabaseAsItWas) {
  FaultEnv env;
  const std::string file = "/db/f.mdb";
  WritableMdb::Create(file, kLocale, &env);
  {
    auto db = WritableMdb::Open(file, "", &env);
    TableSpec t;
    t.name = "T";
    t.columns = {Col("N", kLong), Col("M", kMemo)};
    t.indexes = {Index("PrimaryKey", {"N"}, true)};
    db->CreateTable(t);
    // The memos grow from 0 to 14,700 bytes, so the starting file already has long-value pages
    // that a failed change could damage.
    for (int64_t i = 0; i < 50; ++i)
      db->Insert("T", Named({{"N", i}, {"M", std::string(static_cast<size_t>(i) * 300, 'x')}}));
  }
  const std::string before = env.Contents(file);
  // Mode 0 makes a write fail, mode 1 runs out of disk space and mode 2 stops the process partway.
  // Raising `n` moves the point of failure step by step through the transaction and its commit.
  for (int mode = 0; mode < 3; ++mode) {
    for (int n = 1; n < 40; ++n) {
      auto db = WritableMdb::Open(file, "", &env);
      if (mode == 0) env.FailWriteAfter(n);
      // From no free space at all up to 38,000 bytes, far less than the 360,000 bytes of memo the
      // 40 rows bring.
      if (mode == 1) env.SetFreeSpace((n - 1) * 1000);
      if (mode == 2) env.DieAfterOps(n);
      int error = 0;
      try {
        db->Begin();
        for (int64_t i = 100; i < 140; ++i) db->Insert("T", Named({{"N", i}, {"M", std::string(9000, 'y')}}));
        db->Commit();
      } catch (const Error& e) {
        error = e.number();
      }
      // The handle goes first, so nothing it holds in memory can take part in the recovery below.
      db.reset();
      if (mode == 2) env.Crash();
      // The faults are switched off before recovery, which has to write to the file itself and
      // would otherwise fail in the same way.
      env.FailWriteAfter(0);
      env.SetFreeSpace(-1);
      // Undoes what an interrupted commit left half written; only then can the file be compared
      // with its earlier bytes.
      RecoverHotJournal(env, file);
      if (error == 0) break;  // the commit went through: nothing left to fail
      EXPECT_EQ(env.Contents(file), before) << "mode " << mode << " n " << n << " error " << error;
    }
  }
  CheckReport r = CheckDatabase(file, "", &env);
  EXPECT_TRUE(r.problems.empty());
}

}  // namespace
}  // namespace jet::write
