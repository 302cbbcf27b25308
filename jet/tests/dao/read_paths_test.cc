// One read path: a base opened writable (the default) reads exactly what a read-only open reads,
// on every table of the corpus, and what it reads it can write back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "jet/engine.h"
#include "jet/status.h"
#include "test_resources.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// The same file is opened read-only and writable side by side, and both must give equal rows. Rows
// runs a query and turns each record into one string through Show, which puts the kind before the
// value, so a change of type counts as a difference too. Copies supplies the files, so the corpus
// itself is never written. One case goes on to write through the writable open and read the result
// back; the other goes through the tables of the whole corpus.
const fs::path kCorpus = singara::testing::CorpusDir();

#define SKIP_WITHOUT_CORPUS() SINGARA_REQUIRE_CORPUS()

// Private copies of corpus files in a folder of the test's own.
class Copies {
 public:
  Copies() : dir_(fs::temp_directory_path() / ("jet_read_paths_" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Copies() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Asking for a name again resets its copy to the corpus state. The journal goes first, so that
  // one left by earlier use is not paired with the new copy.
  std::string Of(const std::string& name) {
    const fs::path to = dir_ / name;
    fs::remove(to.string() + "-journal");
    fs::copy_file(kCorpus / name, to, fs::copy_options::overwrite_existing);
    return to.string();
  }

 private:
  fs::path dir_;
};

// The kind is part of the text: an Int 2 gives "Int:2" and a Decimal 2 gives "Decimal:2", which
// compare as different.
std::string Show(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "Null";
    case Value::Kind::kBinary: {
      std::string out = "0x";
      static const char* kHex = "0123456789ABCDEF";
      // The byte must be unsigned, or values from 0x80 up would index the digits with a negative
      // number. The byte 0x4F gives "4F".
      for (unsigned char c : v.text()) (out += kHex[c >> 4]) += kHex[c & 15];
      return out;
    }
    default: {
      // Indexed by the numeric value of Value::Kind, so the names must stay in the order of that
      // enum and cover all of it. Null and Binary only hold their places, as the cases above
      // handle them.
      static const char* const kKinds[] = {"Null", "Bool",    "Int",  "Double", "Currency",
                                           "Date", "Decimal", "Text", "Binary"};
      return std::string(kKinds[static_cast<int>(v.kind())]) + ":" + v.AsText();
    }
  }
}

std::vector<std::string> Rows(Database& db, const std::string& sql) {
  std::vector<std::string> rows;
  auto rs = db.OpenRecordset(sql, RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) {
    std::string row;
    // The separator follows every value, the last one too, so expected rows end in " | ".
    for (int i = 0; i < rs->FieldCount(); ++i) row += Show(rs->Fields(i).Value()) + " | ";
    rows.push_back(std::move(row));
  }
  rs->Close();
  return rows;
}

std::string Password(const std::string& file) {
  return file.find("with-password") != std::string::npos ? ";PWD=password" : "";
}

TEST(ReadPaths, DecimalAndFixedTextReadAndWriteBack) {
  SKIP_WITHOUT_CORPUS();
  // Declared before the engine, so the folder is removed only after the engine is destroyed.
  Copies copies;
  DBEngine engine;
  Workspace& ws = engine.DefaultWorkspace();
  {
    const std::string path = copies.Of("fixedNumericTestV2000.mdb");
    auto ro = ws.OpenDatabase(path, false, true);
    auto rw = ws.OpenDatabase(path);
    ASSERT_FALSE(rw->read_only());
    EXPECT_EQ(Rows(*rw, "SELECT * FROM test"), Rows(*ro, "SELECT * FROM test"));
    EXPECT_EQ(Rows(*rw, "SELECT col2 + 1 FROM test"), Rows(*ro, "SELECT col2 + 1 FROM test"));
    // col2 holds 1, and adding an integer keeps the result a Decimal.
    EXPECT_EQ(Rows(*rw, "SELECT col2 + 1 FROM test").front(), "Decimal:2 | ");
    // The Decimal column itself takes a new value; the others keep theirs exactly.
    EXPECT_EQ(rw->Execute("UPDATE test SET col2 = 5"), 1);
    // col6 is -1 and serves below as a Decimal factor, which keeps the large products out of
    // double arithmetic.
    EXPECT_EQ(Rows(*rw, "SELECT col2, col6 FROM test"),
              std::vector<std::string>{"Decimal:5 | Decimal:-1 | "});
    // Eighteen digits, beyond a double's, from SQL and from a record set, and back from the file.
    EXPECT_EQ(rw->Execute("UPDATE test SET col3 = col6 * 123456789 * 1000000000 - 12345677"), 1);
    {
      auto rs = rw->OpenRecordset("test");
      rs->Edit();
      // A negative number with two decimals, -987654321098765.43, which the column stores as
      // -987654321098765.
      rs->Fields("col4").SetValue(
          Value::Decimal({true, 2, 0, 98765432109876543}));  // rounds to the column's scale
      rs->Update();
      rs->Close();
    }
    // The second value is exact to the last digit: -987654321098765 + -123456789012345677 =
    // -124444443333444442.
    EXPECT_EQ(Rows(*rw, "SELECT Sum(col3), col4 + col3 FROM test GROUP BY col3, col4"),
              std::vector<std::string>{"Decimal:-123456789012345677 | Decimal:-124444443333444442 | "});
    // Opened anew, so the values come from the file and not from anything the earlier open still
    // held.
    ro->Close();
    ro = ws.OpenDatabase(path, false, true);
    EXPECT_EQ(Rows(*ro, "SELECT col3, col4 FROM test"),
              std::vector<std::string>{"Decimal:-123456789012345677 | Decimal:-987654321098765 | "});
    // Nineteen digits do not fit the column's precision of 18.
    try {
      // The product is -1234567890000000000, one digit too many, and must be refused with 3349
      // rather than cut or rounded.
      rw->Execute("UPDATE test SET col5 = col6 * 123456789 * 10000000000");
      ADD_FAILURE() << "a value beyond the precision was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3349);
    }
    ro->Close();
    rw->Close();
  }
  {
    const std::string path = copies.Of("fixedTextTestV2000.mdb");
    auto rw = ws.OpenDatabase(path);
    auto ro = ws.OpenDatabase(path, false, true);
    EXPECT_EQ(Rows(*rw, "SELECT * FROM users"), Rows(*ro, "SELECT * FROM users"));
    EXPECT_EQ(Rows(*rw, "SELECT Len(c_flag_) FROM users WHERE i_user_id = 1"),
              std::vector<std::string>{"Int:1 | "});
    ro->Close();
    // The next update touches only a number in the row, so both text columns must come back
    // exactly as they were.
    const std::vector<std::string> before =
        Rows(*rw, "SELECT c_flag_, c_user_login FROM users ORDER BY i_user_id");
    EXPECT_EQ(rw->Execute("UPDATE users SET i_user_flags = 2 WHERE i_user_id = 1"), 1);
    EXPECT_EQ(Rows(*rw, "SELECT c_flag_, c_user_login FROM users ORDER BY i_user_id"), before);
    EXPECT_EQ(Rows(*rw, "SELECT i_user_flags FROM users WHERE i_user_id = 1"),
              std::vector<std::string>{"Int:2 | "});
    EXPECT_EQ(rw->Execute("UPDATE users SET c_flag_ = 'Y' WHERE i_user_id = 1"), 1);
    EXPECT_EQ(Rows(*rw, "SELECT c_flag_ FROM users WHERE i_user_id = 1"),
              std::vector<std::string>{"Text:Y | "});
    rw->Close();
  }
}

// Every table of every corpus file: the same rows, in the same order, both ways.
TEST(ReadPaths, EveryCorpusTableReadsTheSameWritableAndReadOnly) {
  SKIP_WITHOUT_CORPUS();
  Copies copies;
  DBEngine engine;
  Workspace& ws = engine.DefaultWorkspace();
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".mdb") continue;
    const std::string path = copies.Of(name);
    auto ro = ws.OpenDatabase(path, false, true, Password(name));
    auto rw = ws.OpenDatabase(path, false, false, Password(name));
    // Such a file has no writable side to compare, so it is closed and not counted.
    if (rw->read_only()) {  // Jet 3: read only, whatever was asked
      rw->Close();
      ro->Close();
      continue;
    }
    ASSERT_EQ(rw->TableNames(), ro->TableNames()) << name;
    for (const std::string& t : ro->TableNames()) {
      // The brackets let table names with spaces or reserved words through.
      const std::string sql = "SELECT * FROM [" + t + "]";
      EXPECT_EQ(Rows(*rw, sql), Rows(*ro, sql)) << name << " [" << t << "]";
      ++tables;
    }
    rw->Close();
    ro->Close();
  }
  // Without this the case would pass on a folder where no table was compared at all.
  EXPECT_GT(tables, 0);
}

}  // namespace
}  // namespace jet
