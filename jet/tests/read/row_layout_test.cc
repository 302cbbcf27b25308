// Jet 3 rows longer than 256 bytes, whose one-byte offsets need the jump table. No Access 97 file
// of the corpus has such a row, so these are built by hand after the documented layout:
//   column count | variable data | end of data | offsets, last column first |
//   jump table, last entry first | variable column count | null mask
#include <gtest/gtest.h>

#include "corpus.h"
#include "format.h"
#include "jet/status.h"
#include "read/row.h"

namespace jet::testing {
namespace {

class Jet3LongRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("page.mdb", std::string(format::kJet3PageSize, '\0'));
    file_ = Env::Default()->Open(path_, OpenMode::kRead);
    pager_ = std::make_unique<Pager>(file_.get(), format::kJet3, 0);
    def_.name = "Long";
    def_.var_columns = 3;
    for (uint16_t i = 0; i < 3; ++i) {
      Column c;
      c.name = std::string(1, static_cast<char>('a' + i));
      c.type = format::kText;
      c.number = i;
      c.var_index = i;
      c.length = 255;
      def_.columns.push_back(c);
    }
  }

  // Builds a row of three text columns of the given lengths (filled with 'A', 'B', 'C'), with the
  // jump bytes given (entry 0 first).
  static std::string BuildRow(const size_t (&lengths)[3], const std::vector<uint8_t>& jumps) {
    std::string row(1, '\3');
    std::vector<size_t> offsets;
    for (int i = 0; i < 3; ++i) {
      offsets.push_back(row.size());
      row.append(lengths[i], static_cast<char>('A' + i));
    }
    offsets.push_back(row.size());  // end of data
    for (size_t i = offsets.size(); i-- > 0;) row.push_back(static_cast<char>(offsets[i] & 0xFF));
    for (size_t j = jumps.size(); j-- > 0;) row.push_back(static_cast<char>(jumps[j]));
    row.push_back('\3');    // variable columns
    row.push_back('\x07');  // null mask: all three present
    return row;
  }

  std::vector<std::string> Decode(const std::string& row) {
    RowDecoder decoder(*pager_, def_, text_);
    RowSpan span;
    span.data = reinterpret_cast<const uint8_t*>(row.data());
    span.size = static_cast<uint32_t>(row.size());
    decoder.Load(span, 1, 0);
    std::vector<std::string> out;
    Cell v;
    for (const Column& c : def_.columns) {
      decoder.Decode(c, v);
      out.push_back(v.bytes);
    }
    return out;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::unique_ptr<Pager> pager_;
  TableDef def_;
  CodePage text_{1252};
};

TEST_F(Jet3LongRowTest, JumpTableMovesLaterOffsetsPast256) {
  // Offsets 1, 101, 301 and end 311: the third column is the first past 256.
  const std::string row = BuildRow({100, 200, 10}, {2});
  ASSERT_EQ(row.size(), 318u);  // (318 - 1) / 256 = one jump byte
  EXPECT_EQ(Decode(row),
            (std::vector<std::string>{std::string(100, 'A'), std::string(200, 'B'), std::string(10, 'C')}));
}

TEST_F(Jet3LongRowTest, UnusedLastJumpByteIsIgnored) {
  // 513 bytes ask for two jump bytes, but the data ends at 505: the second one is a filler.
  const std::string row = BuildRow({100, 300, 104}, {2, 0xFF});
  ASSERT_EQ(row.size(), 513u);
  EXPECT_EQ(Decode(row),
            (std::vector<std::string>{std::string(100, 'A'), std::string(300, 'B'), std::string(104, 'C')}));
}

TEST_F(Jet3LongRowTest, JumpAtTheEndOfDataOnly) {
  // Every column starts below 256; only the end of data (index 3) lies past it.
  const std::string row = BuildRow({100, 100, 100}, {3});
  ASSERT_EQ(row.size(), 308u);
  EXPECT_EQ(Decode(row),
            (std::vector<std::string>{std::string(100, 'A'), std::string(100, 'B'), std::string(100, 'C')}));
}

TEST_F(Jet3LongRowTest, OffsetsPastTheirTableAreDamage) {
  std::string row = BuildRow({100, 200, 10}, {0});  // a jump before column 0 pushes every offset up
  EXPECT_THROW(Decode(row), Error);
}

}  // namespace
}  // namespace jet::testing
