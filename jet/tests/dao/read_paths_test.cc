// One read path: a base opened writable (the default) reads exactly what a read-only open reads,
// on every table of the corpus, and what it reads it can write back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "jet/engine.h"
#include "jet/status.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = SINGARA_CORPUS_DIR;

#define SKIP_WITHOUT_CORPUS() \
  if (!fs::exists(kCorpus)) GTEST_SKIP() << "Jet corpus not found at " << kCorpus.string()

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
  std::string Of(const std::string& name) {
    const fs::path to = dir_ / name;
    fs::remove(to.string() + "-journal");
    fs::copy_file(kCorpus / name, to, fs::copy_options::overwrite_existing);
    return to.string();
  }

 private:
  fs::path dir_;
};

std::string Show(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "Null";
    case Value::Kind::kBinary: {
      std::string out = "0x";
      static const char* kHex = "0123456789ABCDEF";
      for (unsigned char c : v.text()) (out += kHex[c >> 4]) += kHex[c & 15];
      return out;
    }
    default:
      return std::to_string(static_cast<int>(v.kind())) + ":" + v.AsText();
  }
}

std::vector<std::string> Rows(Database& db, const std::string& sql) {
  std::vector<std::string> rows;
  auto rs = db.OpenRecordset(sql, RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) {
    std::string row;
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
    EXPECT_EQ(Rows(*rw, "SELECT col2 + 1 FROM test").front(), "3:2 | ");
    // The Decimal column itself takes a new value; the others keep theirs exactly.
    EXPECT_EQ(rw->Execute("UPDATE test SET col2 = 5"), 1);
    EXPECT_EQ(Rows(*rw, "SELECT col2, col6 FROM test"), std::vector<std::string>{"3:5 | 3:-1 | "});
    ro->Close();
    rw->Close();
  }
  {
    const std::string path = copies.Of("fixedTextTestV2000.mdb");
    auto rw = ws.OpenDatabase(path);
    auto ro = ws.OpenDatabase(path, false, true);
    EXPECT_EQ(Rows(*rw, "SELECT * FROM users"), Rows(*ro, "SELECT * FROM users"));
    EXPECT_EQ(Rows(*rw, "SELECT Len(c_flag_) FROM users WHERE i_user_id = 1"),
              std::vector<std::string>{"2:1 | "});
    ro->Close();
    const std::vector<std::string> before =
        Rows(*rw, "SELECT c_flag_, c_user_login FROM users ORDER BY i_user_id");
    EXPECT_EQ(rw->Execute("UPDATE users SET i_user_flags = 2 WHERE i_user_id = 1"), 1);
    EXPECT_EQ(Rows(*rw, "SELECT c_flag_, c_user_login FROM users ORDER BY i_user_id"), before);
    EXPECT_EQ(Rows(*rw, "SELECT i_user_flags FROM users WHERE i_user_id = 1"),
              std::vector<std::string>{"2:2 | "});
    EXPECT_EQ(rw->Execute("UPDATE users SET c_flag_ = 'Y' WHERE i_user_id = 1"), 1);
    EXPECT_EQ(Rows(*rw, "SELECT c_flag_ FROM users WHERE i_user_id = 1"), std::vector<std::string>{"6:Y | "});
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
    if (rw->read_only()) {  // Jet 3: read only, whatever was asked
      rw->Close();
      ro->Close();
      continue;
    }
    ASSERT_EQ(rw->TableNames(), ro->TableNames()) << name;
    for (const std::string& t : ro->TableNames()) {
      const std::string sql = "SELECT * FROM [" + t + "]";
      EXPECT_EQ(Rows(*rw, sql), Rows(*ro, sql)) << name << " [" << t << "]";
      ++tables;
    }
    rw->Close();
    ro->Close();
  }
  EXPECT_GT(tables, 0);
}

}  // namespace
}  // namespace jet
