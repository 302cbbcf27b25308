// The reader against real Access-made files: known values, definitions, passwords, indexes and
// relationships.
#include "corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "format.h"
#include "jet/status.h"
#include "rc4.h"
#include "read/index.h"
#include "read/usage_map.h"

namespace jet::testing {
namespace {

using ::testing::TestWithParam;
using ::testing::Values;

// Rows are compared without regard to the order a scan returns them. A multiset rather than a set
// is used so that a row read twice still makes the comparison fail.
std::multiset<Row> AsSet(const std::vector<Row>& rows) { return {rows.begin(), rows.end()}; }

// --- Table1 of the three test files: every common column type -----------------------------------

class Table1Test : public TestWithParam<const char*> {};

// The comparison covers whole rows in text form, so a missing column, an extra column or a changed
// rendering fails just as a wrong value does. The double in F is expected with 17 significant
// digits, which is why 444.555 appears as 444.55500000000001.
TEST_P(Table1Test, HoldsKnownValues) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus(GetParam());
  const std::multiset<Row> expected = {
      {{"A", "abcdefg"},
       {"B", "hijklmnop"},
       {"C", "2"},
       {"D", "222"},
       {"E", "333333333"},
       {"F", "444.55500000000001"},
       {"G", "1974-09-21 00:00:00"},
       {"H", "3.5"},
       {"I", "true"}},
      {{"A", "a"},
       {"B", "b"},
       {"C", "0"},
       {"D", "0"},
       {"E", "0"},
       {"F", "0"},
       {"G", "1981-12-12 00:00:00"},
       {"H", "0"},
       {"I", "false"}},
  };
  EXPECT_EQ(AsSet(ReadRows(*db, "Table1")), expected);
}

TEST_P(Table1Test, DefinitionListsColumnsInOrderWithTypesAndSizes) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus(GetParam());
  const TableDef& def = db->Table("Table1");
  // The declared length of a text column is counted in bytes. Jet 4 stores two bytes per character
  // where Jet 3 stores one, so the same 50-character column A has length 100 in one format and 50
  // in the other. The numeric types keep the same length in both.
  const bool jet4 = db->header().jet4();
  struct Want {
    const char* name;
    uint8_t type;
    uint16_t length;
  };
  const Want want[] = {{"A", format::kText, static_cast<uint16_t>(jet4 ? 100 : 50)},
                       {"B", format::kText, static_cast<uint16_t>(jet4 ? 200 : 100)},
                       {"C", format::kByte, 1},
                       {"D", format::kInt, 2},
                       {"E", format::kLong, 4},
                       {"F", format::kDouble, 8},
                       {"G", format::kDateTime, 8},
                       {"H", format::kMoney, 8},
                       {"I", format::kBool, 1}};
  // This has to stop the test on a mismatch, because the loop below uses positions in def.columns
  // to index want.
  ASSERT_EQ(def.columns.size(), std::size(want));
  for (size_t i = 0; i < def.columns.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(def.columns[i].name, want[i].name);
    EXPECT_EQ(def.columns[i].type, want[i].type);
    EXPECT_EQ(def.columns[i].length, want[i].length);
    // In this table the text columns are the variable ones. That does not hold in general:
    // FixedLengthTextAndDates has a text column that is fixed.
    EXPECT_EQ(def.columns[i].fixed(), want[i].type != format::kText);
  }
  EXPECT_EQ(def.row_count, 2u);
  // The 89-column table (its definition takes two pages) and the GUID column come along.
  const TableDef& wide = db->Table("Table2");
  EXPECT_EQ(wide.columns.size(), 89u);
  EXPECT_EQ(wide.columns.back().name, "column89");
  // The pages member lists the pages of the definition itself, not the table's data pages, so its
  // size shows that the second page of the chain was followed.
  EXPECT_EQ(wide.pages.size(), 2u);
  const Column* guid = db->Table("Table4").FindColumn("data");
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(guid->type, format::kGuid);
  EXPECT_TRUE(guid->flags & format::kColumnAutoGuid);
  EXPECT_TRUE(db->Table("Table3").FindColumn("a")->flags & format::kColumnAutoLong);
}

INSTANTIATE_TEST_SUITE_P(Versions, Table1Test, Values("testV1997.mdb", "testV2000.mdb", "testV2003.mdb"));

// --- Row layouts: deleted rows, deleted columns, overflow rows ------------------------------------

struct RowsCase {
  const char* file;
  const char* table;
  // The first row's keys decide which columns are compared, so each row of a case must name the
  // same columns as the first.
  std::vector<Row> rows;
};

class RowsTest : public TestWithParam<RowsCase> {};

// Reads the table, strips the columns the case does not name, then compares as multisets. For the
// overflow files, that leaves data1, data3 and data9 of each row. The erase call returns the next
// iterator, so removing a column does not break the walk over the row.
TEST_P(RowsTest, ReadsExactlyTheLiveRows) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus(GetParam().file);
  std::vector<Row> got = ReadRows(*db, GetParam().table);
  // Only the columns the case names are compared.
  for (Row& r : got)
    for (auto it = r.begin(); it != r.end();)
      it = GetParam().rows.front().count(it->first) ? std::next(it) : r.erase(it);
  EXPECT_EQ(AsSet(got), AsSet(GetParam().rows));
}

const std::vector<Row> kDeleted = {{{"a", "z"}, {"b", "y"}}, {{"a", "v"}, {"b", "u"}}};
const std::vector<Row> kDeletedColumns = {{{"id", "0"}, {"id2", "2"}, {"data", "foo"}, {"data2", "foo2"}},
                                          {{"id", "3"}, {"id2", "5"}, {"data", "bar"}, {"data2", "bar2"}}};
// A Null is expected as the text "null" and not as an absent key. Leaving the key out would make
// the row differ from the one read, since the filter in ReadsExactlyTheLiveRows keeps the column.
const std::vector<Row> kOverflow = {
    {{"data1", "row1col1"}, {"data3", "null"}, {"data9", "null"}},
    {{"data1", "row2col1"}, {"data3", "row2col3"}, {"data9", "null"}},
    {{"data1", "null"}, {"data3", "row3col3"}, {"data9", "row3col9"}},
    {{"data1", "row4col1"}, {"data3", "row4col2"}, {"data9", "null"}},
    {{"data1", "null"}, {"data3", "row5col2"}, {"data9", "null"}},
    {{"data1", "null"}, {"data3", "row6col2"}, {"data9", "null"}},
    {{"data1", "row7col1"}, {"data3", "null"}, {"data9", "null"}},
};

INSTANTIATE_TEST_SUITE_P(Corpus, RowsTest,
                         Values(RowsCase{"delTestV1997.mdb", "Table", kDeleted},
                                RowsCase{"delTestV2000.mdb", "Table", kDeleted},
                                RowsCase{"delColTestV2000.mdb", "Table1", kDeletedColumns},
                                RowsCase{"overflowTestV1997.mdb", "Table1", kOverflow},
                                RowsCase{"overflowTestV2000.mdb", "Table1", kOverflow}));

TEST(DeletedColumns, KeepTheirNumbersAsNullMaskBits) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("delColTestV2000.mdb");
  std::vector<uint16_t> numbers;
  for (const Column& c : db->Table("Table1").columns) numbers.push_back(c.number);
  // The gaps at 1 and 4 belong to deleted columns. The second remaining column is number 2, so its
  // null bit is bit 2; taking its position instead would test bit 1, which belongs to a column
  // that is gone.
  EXPECT_EQ(numbers, (std::vector<uint16_t>{0, 2, 3, 5}));
}

// Pointers a scan hands out lead back to the same rows, overflow rows included.
TEST(Pointers, FetchingByPointerGivesTheScannedRow) {
  SKIP_WITHOUT_CORPUS();
  for (const char* name : {"overflowTestV1997.mdb", "overflowTestV2000.mdb", "testV2003.mdb"}) {
    SCOPED_TRACE(name);
    auto db = OpenCorpus(name);
    const TableDef& def = db->Table("Table1");
    // The cursor and the fetcher are separate readers over one definition. The loop gives each
    // pointer from the cursor to the fetcher and compares the two decodings column by column, so a
    // pointer that names the wrong end of an overflow link shows up as differing text.
    RowCursor cur = db->Scan(def);
    RowFetcher fetch = db->Fetcher(def);
    Cell a, b;
    int rows = 0;
    while (cur.Next()) {
      ASSERT_TRUE(fetch.Load(cur.pointer()));
      for (const Column& c : def.columns) {
        cur.Decode(c, a);
        fetch.Decode(c, b);
        EXPECT_EQ(Show(a), Show(b)) << c.name;
      }
      ++rows;
    }
    // The scan count is checked against the stored row count, so an overflow row that is skipped,
    // or reported at both of its places, fails here even if each fetched row matched.
    EXPECT_EQ(rows, static_cast<int>(def.row_count));
    // A pointer into the catalog is not a row of this table.
    EXPECT_THROW(fetch.Load(format::RowPointer(db->Table("MSysObjects").pages[0], 0)), Error);
  }
}

// --- Values of the rarer types --------------------------------------------------------------------

TEST(Values, DecimalCarriesPrecisionScaleAndSign) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("fixedNumericTestV2000.mdb");
  const TableDef& def = db->Table("test");
  RowCursor cur = db->Scan(def);
  ASSERT_TRUE(cur.Next());
  Cell v;
  const char* expected[] = {"1", "0", "0", "4", "-1", "1"};
  // The six numeric columns are named col2 to col7, so index 0 maps to col2 and index 4 to col6,
  // the one negative value. Kind is asserted before the text is compared, so a value decoded as a
  // plain integer would not pass by printing the same digits.
  for (int i = 0; i < 6; ++i) {
    const Column& c = *def.FindColumn("col" + std::to_string(i + 2));
    EXPECT_EQ(c.type, format::kNumeric);
    EXPECT_EQ(c.precision, 18);
    EXPECT_EQ(c.scale, 0);
    cur.Decode(c, v);
    ASSERT_EQ(v.kind, CellKind::kDecimal);
    EXPECT_EQ(Show(v), expected[i]) << c.name;
  }
  cur.Decode(*def.FindColumn("col1"), v);
  EXPECT_EQ(v.bytes, "some data");  // a memo held inline
  // This comes last because it moves the cursor off the only row; the decodes above need the
  // cursor still standing on it.
  EXPECT_FALSE(cur.Next());
}

TEST(Values, CompressedUnicodeTextOfManyScripts) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("testUnicodeCompV2003.mdb");
  // Rows are looked up by ID so the scan order does not matter. A missing ID makes operator[]
  // insert an empty string, which then fails the comparison against the expected text.
  std::map<std::string, std::string> by_id;
  for (const Row& r : ReadRows(*db, "Table")) by_id[r.at("ID")] = r.at("Unicode");
  EXPECT_EQ(by_id["1"], "only ascii chars");
  // The letters of this text lie below U+0100, so they fit in the single-byte form of Jet 4's
  // compressed text, yet they are not ASCII. Treating those bytes as UTF-8 would garble them.
  // Cyrillic and Japanese text below needs the two-byte form.
  EXPECT_EQ(by_id["2"], "ääkkösiä");
  EXPECT_EQ(by_id["3"], "Мир");
  EXPECT_EQ(
      by_id["4"],
      "\u03F0\u03B1\u1F76 \u03C4\u1F79\u03C4' \u1F10\u03B3\u1F7C \u039A\u1F7B\u03F0\u03BB\u03C9\u03C0\u03B1");
  EXPECT_EQ(by_id["5"], "漢字仮名交じり文");
  EXPECT_EQ(by_id["7"], "ümlaut");
}

TEST(Values, FixedLengthTextAndDates) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("fixedTextTestV2000.mdb");
  std::map<std::string, Row> by_id;
  for (const Row& r : ReadRows(*db, "users")) by_id[r.at("i_user_id")] = r;
  // Whether a column is fixed comes from the column's definition and cannot be told from its type:
  // this one is text but lives in the fixed part of the row, unlike the text columns of Table1.
  EXPECT_TRUE(db->Table("users").FindColumn("c_flag_")->fixed());
  EXPECT_EQ(by_id["1"].at("c_flag_"), "N");
  EXPECT_EQ(by_id["1"].at("c_user_login"), "CORE USER");
  EXPECT_EQ(by_id["2"].at("d_stamp_"), "2009-10-22 03:57:13");
  EXPECT_EQ(by_id["2"].at("i_user_merch"), "120");
}

TEST(Values, GuidInAVariableColumn) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("V2003_with-password.mdb", "password");
  const std::vector<Row> rows = ReadRows(*db, "MSysNameMap");
  ASSERT_EQ(rows.size(), 1u);
  // The expected form has braces and upper-case digits. The first three groups of a GUID are
  // stored as little-endian numbers, so printing the stored bytes straight through would give
  // E613055E where 5E0513E6 is wanted.
  EXPECT_EQ(rows[0].at("GUID"), "{5E0513E6-96E9-43A9-A42F-58B4950CC05C}");
}

// Long values spread over a chain of long-value rows (the property blob of the 89-column table);
// the lengths and checksums agree with mdb-reader's.
TEST(Values, LongValueChains) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* file;
    size_t length;
    uint32_t crc;
  } cases[] = {{"testV2000.mdb", 16175, 0x491aa367}, {"testV1997.mdb", 9818, 0x7f59bcb2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto db = OpenCorpus(c.file);
    const TableDef& def = db->Table("MSysObjects");
    RowCursor cur = db->Scan(def);
    Cell name, prop;
    bool found = false;
    // Only the row named Table2 decodes LvProp, so prop keeps that value while the loop runs on to
    // the end of the catalog. The length is then checked before the checksum, which separates a
    // chain cut short from one joined in the wrong order.
    while (cur.Next()) {
      cur.Decode(*def.FindColumn("Name"), name);
      if (name.bytes != "Table2") continue;
      cur.Decode(*def.FindColumn("LvProp"), prop);
      found = true;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(prop.bytes.size(), c.length);
    // CRC-32 (IEEE), bit by bit: no library needed for a test.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char ch : prop.bytes) {
      crc ^= ch;
      // The term 0u - (crc & 1) is all ones when the bit about to be shifted out is 1 and zero
      // otherwise, so the polynomial is mixed in only for a 1 bit. This replaces a branch. The
      // register starts as all ones and is inverted once at the end, as CRC-32 requires.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    EXPECT_EQ(~crc, c.crc);
  }
}

// --- The catalog ----------------------------------------------------------------------------------

TEST(Catalog, HidesSystemTablesUnlessAsked) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("testV2000.mdb");
  std::vector<std::string> user;
  for (const CatalogEntry& e : db->Tables()) user.push_back(e.name);
  // User tables are compared as a vector, so their order counts. The system tables below go into a
  // set and are only checked for presence; comparing the set's size with the list's size then
  // reveals a name listed twice.
  EXPECT_EQ(user, (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  std::set<std::string> all;
  for (const CatalogEntry& e : db->Tables(true)) all.insert(e.name);
  EXPECT_TRUE(all.count("MSysObjects"));
  EXPECT_TRUE(all.count("MSysACEs"));
  EXPECT_EQ(all.size(), db->Tables(true).size());  // each once
}

TEST(Catalog, FindsTablesWithoutRegardToCase) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("testV1997.mdb");
  for (const char* name : {"Table1", "table1", "TABLE1", "tAbLe1"}) {
    // FindTable answers a miss with a null pointer, while Table throws, as the last block checks.
    // The name that comes back must be the stored spelling, not the spelling asked for.
    ASSERT_NE(db->FindTable(name), nullptr) << name;
    EXPECT_EQ(db->Table(name).name, "Table1");
  }
  EXPECT_EQ(db->Table("table1").FindColumn("a")->name, "A");
  try {
    db->Table("Table9");
    FAIL() << "found a table that does not exist";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), static_cast<int>(Dao::kNoSuchTable));
  }
}

TEST(Catalog, AdoxDatabaseHasOnlySystemTables) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("adox_jet4.mdb");
  EXPECT_TRUE(db->Tables().empty());
  std::set<std::string> all;
  for (const CatalogEntry& e : db->Tables(true)) all.insert(e.name);
  EXPECT_EQ(all, (std::set<std::string>{"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}));
}

// After Refresh the file is read anew: another process may have changed it under us (here the
// whole file is replaced by another database of the same version).
TEST(Catalog, RefreshForgetsCachedPagesAndDefinitions) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  const std::string path = dir.Write("shared.mdb", ReadFile(CorpusFile("delTestV2000.mdb")));
  auto db = MdbFile::Open(Env::Default(), path);
  // This read comes before the replacement so that pages and definitions of the first file are
  // already cached. Without it, Refresh would have little to forget and the checks below would
  // prove less.
  EXPECT_EQ(ReadRows(*db, "Table").size(), 2u);
  dir.Write("shared.mdb", ReadFile(CorpusFile("indexTestV2000.mdb")));
  db->Refresh();
  EXPECT_EQ(db->FindTable("Table"), nullptr);
  EXPECT_EQ(ReadRows(*db, "Table2").size(), 3u);
  // The page count has to follow the new file's length as well: 294912 / 4096 is 72 pages. A count
  // kept from the first file would put the wrong bound on page reads.
  EXPECT_EQ(db->pager().page_count(), 294912u / 4096);
}

// --- Passwords --------------------------------------------------------------------------------------

struct PasswordCase {
  const char* file;
  const char* password;
  // False demands error 3031 in particular; a password failure reported as corruption or as an
  // unknown format does not pass.
  bool opens;
};

class PasswordTest : public TestWithParam<PasswordCase> {};

TEST_P(PasswordTest, OpensOnlyWithTheRightPassword) {
  SKIP_WITHOUT_CORPUS();
  const PasswordCase& c = GetParam();
  if (c.opens) {
    auto db = OpenCorpus(c.file, c.password);
    // The files whose names start with V1 hold two rows in Table1 and the others three. Reading
    // the rows proves more than opening does, since it shows that the pages behind the header are
    // readable too.
    EXPECT_EQ(ReadRows(*db, "Table1").size(), c.file[0] == 'V' && c.file[1] == '1' ? 2u : 3u);
    return;
  }
  try {
    OpenCorpus(c.file, c.password);
    FAIL() << "opened with password '" << c.password << "'";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 3031);
    EXPECT_EQ(e.description(), "Not a valid password.");
  }
}

// The refused passwords each probe one shortcut: an empty password, a difference in case only, a
// prefix of the right one, and the right one with a character added. A comparison that ignored
// case or stopped at the shorter length would accept one of them.
INSTANTIATE_TEST_SUITE_P(Corpus, PasswordTest,
                         Values(PasswordCase{"V2000_with-password.mdb", "password", true},
                                PasswordCase{"V2003_with-password.mdb", "password", true},
                                PasswordCase{"V2000_with-password.mdb", "", false},
                                PasswordCase{"V2003_with-password.mdb", "Password", false},
                                PasswordCase{"V2003_with-password.mdb", "passwor", false},
                                PasswordCase{"V2000_with-password.mdb", "password1", false},
                                // A database without a password opens with any.
                                PasswordCase{"V1997_no-password.mdb", "", true},
                                PasswordCase{"V1997_no-password.mdb", "anything", true}));

TEST(Header, FieldsOfBothVersions) {
  SKIP_WITHOUT_CORPUS();
  auto j3 = OpenCorpus("testV1997.mdb");
  EXPECT_FALSE(j3->header().jet4());
  EXPECT_EQ(j3->pager().page_size(), 2048u);
  EXPECT_EQ(j3->header().code_page, 1252);
  EXPECT_EQ(j3->header().sort_order, 0x409);
  auto j4 = OpenCorpus("testV2003.mdb");
  EXPECT_TRUE(j4->header().jet4());
  EXPECT_EQ(j4->pager().page_size(), 4096u);
  EXPECT_EQ(j4->header().sort_order, 0x409);
  // A key of zero marks a database whose pages are not encoded, the counterpart of the nonzero key
  // that EncodedDatabaseReadsLikeThePlainOne writes into the same field.
  EXPECT_EQ(j4->header().database_key, 0u);
  EXPECT_TRUE(j4->header().password.empty());
}

// An RC4-encoded database reads like the plain one: every page from 1 on encoded with the key
// made from the database key and the page number, and the key stored in the masked header.
TEST(Header, EncodedDatabaseReadsLikeThePlainOne) {
  SKIP_WITHOUT_CORPUS();
  for (const char* name : {"testV1997.mdb", "testV2000.mdb"}) {
    SCOPED_TRACE(name);
    std::string image = ReadFile(CorpusFile(name));
    auto plain = OpenCorpus(name);
    const uint32_t page_size = plain->pager().page_size();
    const uint32_t key = 0x5A17C3E9;
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    // The masked stretch of the header differs in length between the versions. Using the wrong
    // length would leave some bytes masked or scramble bytes that were plain.
    const uint32_t mask_len =
        plain->header().jet4() ? format::kHeaderMaskLengthJet4 : format::kHeaderMaskLengthJet3;
    std::span<uint8_t> masked(bytes + format::kHeaderMaskStart, mask_len);
    // RC4 combines the data with a key stream by XOR, so applying it twice with the same key over
    // the same span restores the bytes. Both calls must cover the span from its start, or the
    // stream would be out of step and the rest of the header would be damaged.
    Rc4Apply(format::kHeaderMaskKey, masked);  // unmask, set the key, mask again
    // The key is stored low byte first: 0x5A17C3E9 goes in as E9, C3, 17, 5A. It has to be written
    // while the header is unmasked.
    for (int i = 0; i < 4; ++i) bytes[format::kHeaderDatabaseKey + i] = static_cast<uint8_t>(key >> (8 * i));
    Rc4Apply(format::kHeaderMaskKey, masked);
    // Page 0 is left out because the reader needs its header to learn the key. The product is
    // taken in 64 bits so that the byte offset cannot wrap in 32.
    for (uint32_t p = 1; p < image.size() / page_size; ++p)
      Rc4ApplyPage(key, p, std::span<uint8_t>(bytes + uint64_t{p} * page_size, page_size));
    TempDir dir;
    const std::string path = dir.Write("encoded.mdb", image);
    auto encoded = MdbFile::Open(Env::Default(), path);
    EXPECT_EQ(encoded->header().database_key, key);
    // These are compared in order, without AsSet, because encoding changes the bytes of a page but
    // not which rows it holds or where they sit.
    EXPECT_EQ(ReadRows(*encoded, "Table1"), ReadRows(*plain, "Table1"));
    EXPECT_EQ(ReadEverything(path), ReadEverything(CorpusFile(name)));
  }
}

// Jet 3 keeps text and names in the database's code page. A copy of testV1997.mdb made Cyrillic:
// header code page 1251 (or none, with the Russian sort order), "Table1" renamed "Песня1" and the
// text "abcdefg" replaced by "абвгдеж", in Windows-1251 bytes.
struct CyrillicCase {
  // Zero stands for a header that names no code page; the reader must then derive it from the sort
  // order, and both cases have to end up at 1251.
  uint16_t code_page;
  uint16_t sort_order;
};

class Jet3CyrillicTest : public TestWithParam<CyrillicCase> {};

TEST_P(Jet3CyrillicTest, DecodesTextAndMatchesNamesInTheCodePage) {
  SKIP_WITHOUT_CORPUS();
  std::string image = ReadFile(CorpusFile("testV1997.mdb"));
  // Replaces text directly in the raw file image. The lengths must agree because nothing is moved:
  // row offsets, name lengths and page boundaries stay valid only if each replacement takes
  // exactly the bytes of the original. At least one hit is required, so a search text that is not
  // there cannot go unnoticed.
  auto replace_all = [&image](const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    int n = 0;
    for (size_t at = image.find(from); at != std::string::npos; at = image.find(from, at + 1), ++n)
      image.replace(at, from.size(), to);
    ASSERT_GT(n, 0) << from;
  };
  const CodePage cp1251(1251);
  // The code page uses one byte per letter, so seven Cyrillic letters replace seven ASCII ones.
  // The UTF-8 form of the same word takes 14 bytes and would fail the length check.
  replace_all("abcdefg", cp1251.Encode("абвгдеж"));
  replace_all("Table1", cp1251.Encode("Песня1"));
  auto* bytes = reinterpret_cast<uint8_t*>(image.data());
  std::span<uint8_t> masked(bytes + format::kHeaderMaskStart, format::kHeaderMaskLengthJet3);
  Rc4Apply(format::kHeaderMaskKey, masked);
  // Both fields are written low byte first, so 1251, which is 0x04E3, is stored as E3 then 04. As
  // with the database key, this must happen between the two mask calls.
  bytes[format::kHeaderCodePage] = static_cast<uint8_t>(GetParam().code_page);
  bytes[format::kHeaderCodePage + 1] = static_cast<uint8_t>(GetParam().code_page >> 8);
  bytes[format::kHeaderSortOrderJet3] = static_cast<uint8_t>(GetParam().sort_order);
  bytes[format::kHeaderSortOrderJet3 + 1] = static_cast<uint8_t>(GetParam().sort_order >> 8);
  Rc4Apply(format::kHeaderMaskKey, masked);
  TempDir dir;
  auto db = MdbFile::Open(Env::Default(), dir.Write("cyrillic.mdb", image));
  EXPECT_EQ(db->code_page().effective(), 1251);
  std::vector<std::string> names;
  for (const CatalogEntry& e : db->Tables()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Песня1", "Table2", "Table3", "Table4"}));
  std::set<std::string> a;
  // The table is asked for in capitals although it is stored as "Песня1". Folding only ASCII
  // letters would not find it, so this shows that case is folded on the decoded characters.
  for (const Row& r : ReadRows(*db, "ПЕСНЯ1")) a.insert(r.at("A"));
  EXPECT_EQ(a, (std::set<std::string>{"абвгдеж", "a"}));
  EXPECT_EQ(db->FindTable("Table1"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(CodePages, Jet3CyrillicTest,
                         Values(CyrillicCase{1251, 0x409}, CyrillicCase{0, 0x419}));

// The owned-pages map of Table1 rewritten in place as a reference map, its bitmap on a page
// appended to the file: the scan finds the same rows. A bitmap page of another type is damage.
TEST(UsageMaps, ReferenceMapListsTheSamePages) {
  SKIP_WITHOUT_CORPUS();
  for (const char* name : {"testV1997.mdb", "testV2000.mdb"}) {
    SCOPED_TRACE(name);
    auto plain = OpenCorpus(name);
    const TableDef& def = plain->Table("Table1");
    const std::vector<uint32_t> pages = ReadUsageMap(plain->pager(), def.owned_map);
    ASSERT_FALSE(pages.empty());
    const uint32_t page_size = plain->pager().page_size();
    std::string image = ReadFile(CorpusFile(name));
    // The file must be a whole number of pages, since the appended bitmap takes its page number
    // from size / page_size and must begin exactly on that boundary.
    ASSERT_EQ(image.size() % page_size, 0u);
    const auto bitmap_page = static_cast<uint32_t>(image.size() / page_size);
    std::string bitmap(page_size, '\0');
    bitmap[0] = static_cast<char>(format::kPageUsageMap);
    bitmap[1] = 0x01;
    // Page p is bit p % 8 of byte p / 8 after the page header, so page 21 sets bit 5 of byte 2.
    // The bit number is the page number itself because this bitmap is reached through the first
    // pointer of the map, which covers the file from page 0.
    for (uint32_t p : pages) bitmap[format::kUsageMapPageHeader + p / 8] |= static_cast<char>(1 << (p % 8));
    image += bitmap;
    // The map's row: type 1, the bitmap page as the first pointer, no others.
    PageRef map_page = plain->pager().Get(format::PointerPage(def.owned_map));
    const RowSpan row = LocateRow(plain->pager(), *map_page, format::PointerRow(def.owned_map));
    // Five bytes are the least that hold the type byte and one four-byte page pointer.
    ASSERT_GE(row.size, 5u);
    // The row's data pointer lies inside the page buffer, so its distance from the start of the
    // buffer is the offset within the page. Adding the page's place in the file gives the offset
    // in the image, which is the copy being edited.
    const size_t at = size_t{map_page->number} * page_size + static_cast<size_t>(row.data - map_page->data());
    image[at] = static_cast<char>(format::kUsageMapReference);
    // What remains of the old inline map has to be cleared, because as a reference map the same
    // bytes are read as further page pointers. The bitmap page number is then stored low byte
    // first.
    for (uint32_t i = 1; i < row.size; ++i) image[at + i] = 0;
    for (int i = 0; i < 4; ++i) image[at + 1 + i] = static_cast<char>(bitmap_page >> (8 * i));
    TempDir dir;
    auto db = MdbFile::Open(Env::Default(), dir.Write("reference.mdb", image));
    EXPECT_EQ(ReadUsageMap(db->pager(), def.owned_map), pages);
    EXPECT_EQ(AsSet(ReadRows(*db, "Table1")), AsSet(ReadRows(*plain, "Table1")));

    // Only the type byte of the bitmap page changes and its bits still list the right pages, so
    // the expected error can come only from checking the type.
    image[size_t{bitmap_page} * page_size] = static_cast<char>(format::kPageData);
    auto damaged = MdbFile::Open(Env::Default(), dir.Write("damaged.mdb", image));
    EXPECT_THROW(ReadRows(*damaged, "Table1"), Error);
  }
}

// --- Indexes and relationships ----------------------------------------------------------------------

class IndexTest : public TestWithParam<const char*> {};

// Gives the key columns in key order as text such as "a,b desc". An index refers to columns by
// number, not by position, and the numbers can have gaps after a deletion, hence the search. A
// number that matches no column adds nothing, so the result comes out shorter and the comparison
// fails.
std::string ColumnsOf(const TableDef& def, const LogicalIndex& li) {
  std::string s;
  for (const IndexColumn& ic : def.real_indexes.at(li.real_index).columns)
    for (const Column& c : def.columns)
      if (c.number == ic.number) s += (s.empty() ? "" : ",") + c.name + (ic.ascending() ? "" : " desc");
  return s;
}

// The match is exact and a miss gives null. The pointer refers into def.indexes and is valid only
// as long as that definition is.
const LogicalIndex* Named(const TableDef& def, const std::string& name) {
  for (const LogicalIndex& li : def.indexes)
    if (li.name == name) return &li;
  return nullptr;
}

TEST_P(IndexTest, PrimaryKeysAndForeignKeysAsStored) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus(GetParam());
  const TableDef& t1 = db->Table("Table1");
  const TableDef& t2 = db->Table("Table2");
  const TableDef& t3 = db->Table("Table3");

  const LogicalIndex* pk = Named(t1, "PrimaryKey");
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(pk->primary_key());
  EXPECT_TRUE(t1.real_indexes[pk->real_index].unique());
  EXPECT_EQ(ColumnsOf(t1, *pk), "id");

  struct Fk {
    const char* name;
    const char* column;
    const TableDef* related;
    // The two relationships set opposite flags, so a reader that swapped update and delete would
    // fail on both.
    bool cascade_update, cascade_delete;
  } fks[] = {{"Table2Table1", "otherfk1", &t2, false, true}, {"Table3Table1", "otherfk2", &t3, true, false}};
  for (const Fk& fk : fks) {
    SCOPED_TRACE(fk.name);
    const LogicalIndex* li = Named(t1, fk.name);
    ASSERT_NE(li, nullptr);
    EXPECT_TRUE(li->foreign_key());
    EXPECT_EQ(ColumnsOf(t1, *li), fk.column);
    EXPECT_EQ(li->related_table_page, fk.related->page);
    EXPECT_EQ(li->cascade_update, fk.cascade_update);
    EXPECT_EQ(li->cascade_delete, fk.cascade_delete);
    EXPECT_EQ(li->related_table_type, 2);  // this table holds the foreign key
    // The other side: a foreign-key index on the related table pointing back here, over its id.
    const LogicalIndex* other = fk.related->IndexByNumber(li->related_index);
    ASSERT_NE(other, nullptr);
    const LogicalIndex& back = *other;
    EXPECT_TRUE(back.foreign_key());
    EXPECT_EQ(back.related_table_page, t1.page);
    EXPECT_EQ(back.related_table_type, 1);
    EXPECT_EQ(ColumnsOf(*fk.related, back), "id");
    // Addresses are compared here: looking a table up by its page has to return the very object
    // that looking it up by name returned, so there is one definition per table.
    EXPECT_EQ(&db->TableAt(li->related_table_page), fk.related);
  }
}

TEST_P(IndexTest, RelationshipRowsNameBothSides) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus(GetParam());
  std::map<std::string, RelationshipColumn> by_name;
  // Keying by name keeps one row per relationship, which suffices because these have a single
  // column each, as column_count confirms.
  for (const RelationshipColumn& r : db->Relationships()) by_name[r.name] = r;
  ASSERT_TRUE(by_name.count("Table2Table1"));
  ASSERT_TRUE(by_name.count("Table3Table1"));
  const RelationshipColumn& del = by_name["Table2Table1"];
  EXPECT_EQ(del.table, "Table1");
  EXPECT_EQ(del.column, "otherfk1");
  EXPECT_EQ(del.referenced_table, "Table2");
  EXPECT_EQ(del.referenced_column, "id");
  // This bit goes with the cascading delete that the index entry of Table2Table1 shows, and 0x100
  // with the cascading update of Table3Table1. The catalog rows and the index definitions thus
  // have to agree.
  EXPECT_EQ(del.grbit, 0x1000u);
  EXPECT_EQ(del.column_count, 1);
  EXPECT_EQ(by_name["Table3Table1"].grbit, 0x100u);
}

INSTANTIATE_TEST_SUITE_P(Versions, IndexTest,
                         Values("indexTestV1997.mdb", "indexTestV2000.mdb", "indexTestV2003.mdb"));

TEST(Indexes, DescendingIndexColumn) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("compIndexTestV2000.mdb");
  const TableDef& def = db->Table("Table1");
  bool descending = false;
  for (const RealIndex& ri : def.real_indexes)
    for (const IndexColumn& ic : ri.columns) descending |= !ic.ascending();
  EXPECT_TRUE(descending);
  EXPECT_EQ(ReadRows(*db, "Table1").size(), 512u);
}

// Walking an index gives every row once, in key order: the primary keys of the index tests
// ascending (a Long key is 0x7F and the big-endian value with its sign bit flipped), the
// descending prefix-compressed index of compIndexTestV2000 descending, its two Nulls last.
TEST(Indexes, WalkGivesEveryRowInKeyOrder) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* file;
    const char* table;
    const char* index;
    const char* column;
    bool descending;
    size_t nulls;
  } cases[] = {
      {"indexTestV1997.mdb", "Table1", "PrimaryKey", "id", false, 0},
      {"indexTestV2000.mdb", "Table1", "PrimaryKey", "id", false, 0},
      {"indexTestV2003.mdb", "Table3", "PrimaryKey", "id", false, 0},
      {"compIndexTestV2000.mdb", "Table1", "CD_AGENTE", "CD_AGENTE", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.index);
    auto db = OpenCorpus(c.file);
    const TableDef& def = db->Table(c.table);
    const LogicalIndex* li = Named(def, c.index);
    ASSERT_NE(li, nullptr);
    const Column& col = *def.FindColumn(c.column);
    IndexCursor cur(db->pager(), def, def.real_indexes.at(li->real_index));
    RowFetcher fetch = db->Fetcher(def);
    std::set<uint32_t> pointers;
    std::vector<int64_t> values;
    std::string last_key;
    Cell v;
    size_t nulls = 0;
    while (cur.Next()) {
      EXPECT_TRUE(pointers.insert(cur.pointer()).second) << "pointer listed twice";
      // Keys compare byte by byte as unsigned values, which is the index's own order. Equal
      // neighbours are allowed because several rows may share a key, as the two Nulls do. The
      // empty starting string sorts before any key.
      EXPECT_LE(last_key, cur.key()) << "keys out of order";
      last_key = cur.key();
      ASSERT_TRUE(fetch.Load(cur.pointer()));
      fetch.Decode(col, v);
      if (v.is_null()) {  // Null sorts first ascending, last descending
        EXPECT_EQ(cur.key(), std::string(1, c.descending ? '\xFF' : '\x00'));
        ++nulls;
        continue;
      }
      EXPECT_TRUE(nulls == 0 || !c.descending) << "a value after a Null in a descending index";
      ASSERT_EQ(v.kind, CellKind::kInt);
      values.push_back(v.i);
      if (col.type == format::kLong && !c.descending) {
        // Flipping the sign bit makes signed order match byte order. For 1 the key is 7F 80 00 00
        // 01, and for -1 it is 7F 7F FF FF FF, which sorts below it; without the flip, -1 would
        // sort above 1.
        const uint32_t flipped = static_cast<uint32_t>(v.i) ^ 0x80000000u;
        const std::string want = {static_cast<char>(0x7F), static_cast<char>(flipped >> 24),
                                  static_cast<char>(flipped >> 16), static_cast<char>(flipped >> 8),
                                  static_cast<char>(flipped)};
        EXPECT_EQ(cur.key(), want);
      }
    }
    EXPECT_EQ(nulls, c.nulls);
    EXPECT_EQ(values.size() + nulls, def.row_count);
    // Sorting a copy checks the order by the decoded values, independently of the key bytes
    // compared in the loop. The two checks together tie the key encoding to the values it stands
    // for.
    std::vector<int64_t> sorted = values;
    if (c.descending)
      std::sort(sorted.begin(), sorted.end(), std::greater<>());
    else
      std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values, sorted);
  }
}

// Seeking finds each key through the tree; the two Nulls of compIndexTestV2000 sit on a tail leaf
// that no node entry covers, and are found all the same.
TEST(Indexes, SeekFindsEveryKeyAndTheTailLeaf) {
  SKIP_WITHOUT_CORPUS();
  auto db = OpenCorpus("compIndexTestV2000.mdb");
  const TableDef& def = db->Table("Table1");
  const RealIndex& ri = def.real_indexes.at(Named(def, "CD_AGENTE")->real_index);
  const Column& col = *def.FindColumn("CD_AGENTE");
  // A descending Long key: 0x80, then the inverted big-endian value with its sign bit flipped.
  auto key_of = [](int64_t v) {
    const uint32_t flipped = static_cast<uint32_t>(v) ^ 0x80000000u;
    std::string k(1, static_cast<char>(0x80));
    for (int shift = 24; shift >= 0; shift -= 8) k.push_back(static_cast<char>(~(flipped >> shift) & 0xFF));
    return k;
  };
  // The values to seek come from a table scan, not from the index, so an entry the index walk
  // would miss is still looked for. The 510 values and the two Nulls make up the table's 512 rows.
  std::vector<int64_t> values;
  RowCursor rows = db->Scan(def);
  Cell v;
  while (rows.Next()) {
    rows.Decode(col, v);
    if (!v.is_null()) values.push_back(v.i);
  }
  ASSERT_EQ(values.size(), 510u);
  RowFetcher fetch = db->Fetcher(def);
  IndexCursor cur(db->pager(), def, ri);
  for (int64_t value : values) {
    // Seek positions the cursor before the first entry whose key is not less than the one given,
    // and Next then steps onto it. The same cursor is used for each value, so a seek must also
    // work backwards from wherever the last one ended.
    cur.Seek(key_of(value));
    ASSERT_TRUE(cur.Next()) << value;
    EXPECT_EQ(cur.key(), key_of(value));
    ASSERT_TRUE(fetch.Load(cur.pointer()));
    fetch.Decode(col, v);
    EXPECT_EQ(v.i, value);
  }
  // A key with a byte appended sorts just after the key itself and equals no stored key, so the
  // cursor has to land on the following entry.
  cur.Seek(key_of(values[0]) + '\x01');  // between two keys: the next one down
  ASSERT_TRUE(cur.Next());
  EXPECT_GT(cur.key(), key_of(values[0]));
  // A Null's key is the single byte FF, above the 80 that starts each value's key. Seeking it must
  // reach the two Nulls and nothing else, and a longer key starting with FF lies past the end.
  cur.Seek("\xFF");
  int nulls = 0;
  while (cur.Next()) {
    EXPECT_EQ(cur.key(), "\xFF");
    ++nulls;
  }
  EXPECT_EQ(nulls, 2);
  cur.Seek("\xFF\xFF");
  EXPECT_FALSE(cur.Next());
}

// Every file of the corpus reads whole, system tables included, and every index lists each row
// once (none of them ignores Nulls).
TEST(Corpus, EveryFileReadsWholeAndEveryIndexListsEveryRow) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir())) {
    if (entry.path().extension() != ".mdb") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // The password is chosen by file name, so a protected file added to the corpus needs
    // "with-password" in its name and this same password.
    const std::string password = name.find("with-password") != std::string::npos ? "password" : "";
    EXPECT_GT(ReadEverything(entry.path().string(), password), 0u);
    auto db = MdbFile::Open(Env::Default(), entry.path().string(), password);
    for (const CatalogEntry& e : db->Tables(true)) {
      const TableDef& def = db->Table(e.name);
      // Row pointers from the scan serve as the reference. Comparing them with an index's pointers
      // as sets finds both a row the index lacks and an entry that leads to no live row, while the
      // insert check catches an entry listed twice.
      std::set<uint32_t> rows;
      RowCursor cur = db->Scan(def);
      while (cur.Next()) rows.insert(cur.pointer());
      for (const RealIndex& ri : def.real_indexes) {
        std::set<uint32_t> listed;
        IndexCursor index(db->pager(), def, ri);
        while (index.Next()) EXPECT_TRUE(listed.insert(index.pointer()).second) << e.name;
        EXPECT_EQ(listed, rows) << e.name << " index " << ri.number;
      }
    }
  }
}

}  // namespace
}  // namespace jet::testing
