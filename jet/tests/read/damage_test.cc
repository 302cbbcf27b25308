// Damaged copies of real files: each must fail with jet::Error naming what is wrong, never crash,
// hang or read out of bounds (the sanitizer build watches the last two).
#include <gtest/gtest.h>

#include <functional>

#include "bytes.h"
#include "corpus.h"
#include "format.h"
#include "jet/status.h"
#include "usage_map.h"

namespace jet::testing {
namespace {

// A file's bytes plus where its parts are, found by the reader in the intact file.
struct Image {
  std::string bytes;
  const format::Layout* layout = nullptr;
  uint32_t page_size = 0;
  uint32_t table_def = 0;   // definition page of Table1
  uint32_t data_page = 0;   // first data page of Table1
  // A row pointer packs a page number and a row number in one value; PointerPage and PointerRow
  // take it apart.
  uint32_t owned_map = 0;   // row pointer of Table1's owned-pages map
  uint32_t index_root = 0;  // root page of Table1's first real index

  // Points into bytes, so the result must not be kept across a resize. The page number is not
  // checked against the size.
  uint8_t* Page(uint32_t p) { return reinterpret_cast<uint8_t*>(bytes.data()) + uint64_t{p} * page_size; }
  void Zero(uint32_t p) { std::fill_n(Page(p), page_size, uint8_t{0}); }
  // The start of row `row` on data page `p`.
  uint8_t* Row(uint32_t p, uint32_t row) {
    return Page(p) + (LoadU16(Page(p) + layout->data_row_table + 2 * row) & format::kRowOffsetMask);
  }
};

// Reads the raw bytes for editing and opens the same file with the reader to learn where the parts
// of Table1 are. The positions hold only for the intact image, so they must be taken before any
// damage is done. A table without indexes gets index_root 0.
Image Load(const std::string& file) {
  Image img;
  img.bytes = ReadFile(CorpusFile(file));
  auto db = OpenCorpus(file);
  img.layout = &db->layout();
  img.page_size = db->pager().page_size();
  const TableDef& def = db->Table("Table1");
  img.table_def = def.page;
  img.owned_map = def.owned_map;
  img.data_page = ReadUsageMap(db->pager(), def.owned_map).at(0);
  img.index_root = def.real_indexes.empty() ? 0 : def.real_indexes[0].first_page;
  return img;
}

struct DamageCase {
  const char* name;
  std::function<void(Image&)> damage;
  // Corruption is the default; the cases that spoil the signature or the version name another
  // error, because such a file is not recognised as a database at all.
  Dao expect = Dao::kCorrupt;
};

// Each case changes one thing, so the error can be put down to it. Tests refer to a case by its
// position here. The cut before the table's data leaves 7 bytes of the data page, so the file also
// ends in the middle of a page.
const DamageCase kCases[] = {
    {"empty file", [](Image& i) { i.bytes.clear(); }, Dao::kUnrecognizedFormat},  // no signature: no Jet file
    {"truncated inside the header", [](Image& i) { i.bytes.resize(100); }},
    {"truncated one byte short of a page", [](Image& i) { i.bytes.resize(i.page_size - 1); }},
    {"truncated before the catalog", [](Image& i) { i.bytes.resize(2 * i.page_size); }},
    {"truncated before the table's data",
     [](Image& i) { i.bytes.resize(uint64_t{i.data_page} * i.page_size + 7); }},
    {"no signature", [](Image& i) { i.bytes[5] ^= 0x20; }, Dao::kUnrecognizedFormat},
    {"unknown version", [](Image& i) { i.bytes[format::kHeaderVersion] = 7; }, Dao::kUnrecognizedFormat},
    {"catalog definition zero-filled", [](Image& i) { i.Zero(format::kCatalogTableDefPage); }},
    {"table definition zero-filled", [](Image& i) { i.Zero(i.table_def); }},
    {"data page zero-filled", [](Image& i) { i.Zero(i.data_page); }},
    {"usage map page zero-filled", [](Image& i) { i.Zero(format::PointerPage(i.owned_map)); }},
    {"definition chain loops",
     [](Image& i) { StoreU32(i.Page(i.table_def) + format::kTableDefNextPage, i.table_def); }},
    {"definition chain leaves the file",
     [](Image& i) { StoreU32(i.Page(i.table_def) + format::kTableDefNextPage, 0x00FFFFF0); }},
    {"column count past the definition",
     [](Image& i) { StoreU16(i.Page(i.table_def) + i.layout->tdef_columns, 0xFFFF); }},
    {"index count past the definition",
     [](Image& i) { StoreU32(i.Page(i.table_def) + i.layout->tdef_logical_index, 0x7FFFFFFF); }},
    {"owned map points at a missing row",
     [](Image& i) {
       // The page exists and is a proper data page; only row 200 is missing, so the row number
       // itself has to be checked.
       StoreU32(i.Page(i.table_def) + i.layout->tdef_owned_map, format::RowPointer(i.data_page, 200));
     }},
    {"owned map of unknown type",
     [](Image& i) { i.Row(format::PointerPage(i.owned_map), format::PointerRow(i.owned_map))[0] = 9; }},
    {"row count overruns the page",
     [](Image& i) { StoreU16(i.Page(i.data_page) + i.layout->data_row_count, 0xFFFF); }},
    {"row starts inside the row table",
     [](Image& i) { StoreU16(i.Page(i.data_page) + i.layout->data_row_table, 3); }},
    {"row claims more variable columns than it holds",
     [](Image& i) {
       // The variable-column count sits just before the null mask at the row's end (row 0 ends at the page
       // end).
       uint8_t* end = i.Page(i.data_page) + i.page_size;
       // A row begins with its column count, two bytes in Jet 4 and one in Jet 3. The null mask at
       // its end takes one bit per column rounded up, so 9 columns need (9 + 7) / 8 = 2 bytes, and
       // the variable-column count lies directly before it.
       const uint32_t columns = i.layout->jet4() ? LoadU16(i.Row(i.data_page, 0)) : *i.Row(i.data_page, 0);
       uint8_t* count = end - (columns + 7) / 8 - (i.layout->jet4() ? 2 : 1);
       count[0] = 0xF0;
     }},
    {"row claims more columns than it holds",
     [](Image& i) {
       uint8_t* row = i.Row(i.data_page, 0);
       // The count becomes 255 in Jet 3 and 0x7FFF, or 32767, in Jet 4, so the null mask alone
       // would be longer than the row.
       row[0] = 0xFF;
       if (i.layout->jet4()) row[1] = 0x7F;
     }},
    {"overflow pointer row points at itself",
     [](Image& i) {
       uint8_t* entry = i.Page(i.data_page) + i.layout->data_row_table;
       // The offset is kept and the flag added, so the row's first four bytes are now taken as a
       // pointer, which the next step aims at the row itself. Following it without a check would
       // never end.
       StoreU16(entry, static_cast<uint16_t>((LoadU16(entry) & format::kRowOffsetMask) |
                                             format::kRowOverflowPointer));
       StoreU32(i.Row(i.data_page, 0), format::RowPointer(i.data_page, 0));
     }},
    {"index page of another table",
     [](Image& i) { StoreU32(i.Page(i.index_root) + format::kIndexOwner, i.table_def + 1); }},
    {"index leaf links to itself",
     [](Image& i) { StoreU32(i.Page(i.index_root) + i.layout->ix_next_page, i.index_root); }},
    {"index root is a definition page", [](Image& i) { i.Page(i.index_root)[0] = format::kPageTableDef; }},
};

struct FileAndCase {
  const char* file;
  size_t index;
};

class DamageTest : public ::testing::TestWithParam<FileAndCase> {};

TEST_P(DamageTest, FailsWithJetError) {
  SKIP_WITHOUT_CORPUS();
  const DamageCase& c = kCases[GetParam().index];
  Image img = Load(GetParam().file);
  c.damage(img);
  TempDir dir;
  const std::string path = dir.Write("damaged.mdb", img.bytes);
  // Only jet::Error is caught; any other exception leaves the test body and fails it. For
  // corruption, the detail must also name a page.
  try {
    ReadEverything(path);
    FAIL() << c.name << ": read without complaint";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), static_cast<int>(c.expect)) << c.name << ": " << e.what();
    if (c.expect == Dao::kCorrupt) {
      EXPECT_NE(e.detail().find("page "), std::string::npos) << e.what();
    }
  }
}

// Pairs each case with a Jet 3 file and a Jet 4 file, since offsets and field sizes differ between
// the two.
std::vector<FileAndCase> AllCases() {
  std::vector<FileAndCase> out;
  for (const char* file : {"indexTestV1997.mdb", "indexTestV2003.mdb"})
    for (size_t i = 0; i < std::size(kCases); ++i) out.push_back({file, i});
  return out;
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become underscores: "data page zero-filled" on the first file gives
// indexTestV1997_data_page_zero_filled. Names must also stay distinct after this.
std::string CaseName(const ::testing::TestParamInfo<FileAndCase>& info) {
  std::string file = info.param.file;
  std::string name = file.substr(0, file.find('.')) + "_" + kCases[info.param.index].name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamageTest, ::testing::ValuesIn(AllCases()), CaseName);

// A long value whose chain of rows comes back to its first row, or is cut short: both refused.
TEST(LongValueDamage, ChainThatLoopsOrEndsEarly) {
  SKIP_WITHOUT_CORPUS();
  for (const char* file : {"testV1997.mdb", "testV2000.mdb"}) {
    SCOPED_TRACE(file);
    // The property blob of Table2 spans several long-value rows.
    Image img = Load(file);
    uint32_t first = 0;
    {
      auto db = OpenCorpus(file);
      const TableDef& def = db->Table("MSysObjects");
      RowCursor cur = db->Scan(def);
      Cell name;
      while (cur.Next()) {
        cur.Decode(*def.FindColumn("Name"), name);
        if (name.bytes != "Table2") continue;
        const std::span<const uint8_t> field = cur.decoder().Raw(*def.FindColumn("LvProp"));
        ASSERT_GE(field.size(), format::kLongValueHeader);
        // The high bits of the length word tell how the value is stored; all clear means a chain
        // of rows, and the four bytes after it are the pointer to the first one. Other kinds have
        // no link to damage.
        ASSERT_EQ(LoadU32(field.data()) & ~format::kLongValueLengthMask, 0u) << "not a chain";
        first = LoadU32(field.data() + 4);
      }
    }
    ASSERT_NE(first, 0u);
    struct Case {
      const char* name;
      uint32_t next;  // what the first chain row's link is set to
    } cases[] = {{"loops", first}, {"ends early", 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Image damaged = img;
      // A chain row begins with the pointer to the next one. Setting it to the row's own pointer
      // makes a loop, while 0 marks the end of the chain before the promised length is reached.
      // Each case starts from a fresh copy of the image.
      StoreU32(damaged.Row(format::PointerPage(first), format::PointerRow(first)), c.next);
      TempDir dir;
      try {
        ReadEverything(dir.Write("lval.mdb", damaged.bytes));
        FAIL() << "read without complaint";
      } catch (const Error& e) {
        EXPECT_EQ(e.number(), static_cast<int>(Dao::kCorrupt)) << e.what();
        EXPECT_NE(e.detail().find("long value chain"), std::string::npos) << e.what();
      }
    }
  }
}

// Random damage of every kind at once: whatever happens, only jet::Error comes out. The seed is
// fixed so a failure repeats.
TEST(RandomDamage, OnlyJetErrorsComeOut) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  // The state must not be zero, because shifts and XORs would then yield zero forever. It runs on
  // across files and rounds, so repeating a failure means running the same files in the same
  // order.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const char* file :
       {"testV1997.mdb", "overflowTestV2000.mdb", "indexTestV2000.mdb", "testUnicodeCompV2003.mdb"}) {
    const std::string intact = ReadFile(CorpusFile(file));
    int refused = 0;
    for (int round = 0; round < 60; ++round) {
      std::string img = intact;
      const int flips = 1 + static_cast<int>(next() % 64);
      // A write may hit the same place twice or store the byte already there, and damage may fall
      // on bytes the reader never uses. A copy can therefore read without error, which is why the
      // refusals are counted and reported but not required.
      for (int k = 0; k < flips; ++k) img[next() % img.size()] = static_cast<char>(next());
      const std::string path = dir.Write("random.mdb", img);
      try {
        ReadEverything(path);
      } catch (const Error&) {
        ++refused;
      }
    }
    SUCCEED() << file << ": " << refused << " of 60 damaged copies refused";
  }
}

}  // namespace
}  // namespace jet::testing
