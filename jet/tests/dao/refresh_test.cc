// A reader's table snapshots after another connection's commits: the reader keeps the rows of
// pages that did not change and decodes the rest again, so every answer must still be the one a
// fresh open of the file gives. An oracle test: after each of many changes of every kind (rows
// added, grown into overflow rows, moved between groups, long values grown and shrunk, rows
// deleted, several changes in one transaction), the reader's answers — whole rows and lookups
// through its key maps — are compared with those of a new engine opening the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jet/engine.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Every row of a query, its values as text, one line a row.
std::vector<std::string> Rows(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto rs = db.OpenRecordset(sql, RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) {
    std::string line;
    for (int i = 0; i < rs->FieldCount(); ++i) {
      const Value& v = rs->Fields(i).Value();
      line += (i ? "|" : "") + (v.is_null() ? std::string("<null>") : v.AsText());
    }
    out.push_back(std::move(line));
  }
  rs->Close();
  return out;
}

std::string Text(char c, size_t n) { return std::string(n, c); }

class SnapshotRefresh : public ::testing::TestWithParam<bool> {  // the reader opens read-only
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("jet_refresh_" + std::to_string(getpid()) + "_" + (GetParam() ? "ro" : "rw"));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "Base.mdb").string();
    DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(path_);
    db->Execute(
        "CREATE TABLE T (Id LONG NOT NULL PRIMARY KEY, Grp LONG, Name TEXT(255), Note MEMO, X DOUBLE)");
    engine.DefaultWorkspace().BeginTrans();
    for (int id = 1; id <= 300; ++id)
      db->Execute("INSERT INTO T VALUES (" + std::to_string(id) + ", " + std::to_string(id % 5) + ", '" +
                  Text('a' + id % 26, 20 + id % 40) + "', '" + Text('m', id % 7 == 0 ? 3000 : 10) + "', " +
                  std::to_string(id) + ".25)");
    engine.DefaultWorkspace().CommitTrans();
    db->Close();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The reader's answers against those of a fresh open of the file.
  void ExpectSameAsFresh(Database& reader, const std::string& step) {
    DBEngine engine;
    auto fresh = engine.DefaultWorkspace().OpenDatabase(path_, false, true);
    const std::vector<std::string> queries = {
        "SELECT * FROM T", "SELECT Id FROM T WHERE Grp = 0", "SELECT Id FROM T WHERE Grp = 3",
        "SELECT Id FROM T WHERE Id = 7", "SELECT Id, Note FROM T WHERE Id = 14"};
    for (const std::string& q : queries) ASSERT_EQ(Rows(reader, q), Rows(*fresh, q)) << step << ": " << q;
    fresh->Close();
  }

  fs::path dir_;
  std::string path_;
};

TEST_P(SnapshotRefresh, EveryAnswerIsAFreshReadsAfterEachCommit) {
  DBEngine reader_engine, writer_engine;
  auto reader = reader_engine.DefaultWorkspace().OpenDatabase(path_, false, GetParam());
  auto writer = writer_engine.DefaultWorkspace().OpenDatabase(path_);
  ExpectSameAsFresh(*reader, "before any change");
  std::mt19937 rng(1234);
  int next_id = 301;
  auto any_id = [&] { return std::to_string(1 + rng() % static_cast<unsigned>(next_id - 1)); };
  for (int step = 0; step < 60; ++step) {
    std::string what;
    switch (rng() % 7) {
      case 0:
        what = "INSERT INTO T VALUES (" + std::to_string(next_id++) + ", 3, 'new', 'short', 1.5)";
        break;
      case 1:
        what = "UPDATE T SET Grp = " + std::to_string(rng() % 5) + " WHERE Id = " + any_id();
        break;
      case 2:  // grows the row past its page's free space: it moves to an overflow row
        what = "UPDATE T SET Name = '" + Text('z', 250) + "' WHERE Id = " + any_id();
        break;
      case 3:
        what = "UPDATE T SET Note = '" + Text('q', rng() % 2 ? 5000 : 3) + "' WHERE Id = " + any_id();
        break;
      case 4:
        what = "DELETE FROM T WHERE Id = " + any_id();
        break;
      case 5:
        what = "UPDATE T SET X = X * 2 WHERE Grp = " + std::to_string(rng() % 5);
        break;
      default: {  // several changes, one commit
        writer_engine.DefaultWorkspace().BeginTrans();
        writer->Execute("INSERT INTO T VALUES (" + std::to_string(next_id++) + ", 0, 'one', Null, Null)");
        writer->Execute("UPDATE T SET Grp = 0, Note = 'two' WHERE Id = " + any_id());
        writer->Execute("DELETE FROM T WHERE Id = " + any_id());
        writer_engine.DefaultWorkspace().CommitTrans();
        what = "a transaction";
      }
    }
    if (what != "a transaction") writer->Execute(what);
    ExpectSameAsFresh(*reader, "step " + std::to_string(step) + " (" + what + ")");
    if (HasFatalFailure()) return;
  }
  writer->Close();
  reader->Close();
}

// A row moved off its full page and a long value live on other pages than the row's home: a
// change there alone must show too.
TEST_P(SnapshotRefresh, RowsFollowTheirOverflowAndLongValuePages) {
  DBEngine reader_engine, writer_engine;
  auto reader = reader_engine.DefaultWorkspace().OpenDatabase(path_, false, GetParam());
  auto writer = writer_engine.DefaultWorkspace().OpenDatabase(path_);
  for (const char c : {'x', 'y', 'z'}) {
    writer->Execute("UPDATE T SET Name = '" + Text(c, 250) + "' WHERE Id = 5");
    writer->Execute("UPDATE T SET Note = '" + Text(c, 3000) + "' WHERE Id = 7");
    ExpectSameAsFresh(*reader, std::string("texts of ") + c);
    ASSERT_EQ(Rows(*reader, "SELECT Name FROM T WHERE Id = 5"), std::vector<std::string>{Text(c, 250)});
    ASSERT_EQ(Rows(*reader, "SELECT Note FROM T WHERE Id = 7"), std::vector<std::string>{Text(c, 3000)});
  }
  writer->Close();
  // Another writer (Access, say) may rewrite a long value where it stands: only that page changes.
  std::string bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The memo's characters, stored one byte each (compressed) or two, perhaps over two pages: every
  // run of 500 and more (the row's Name holds 250) becomes 'w'.
  bool found = false;
  for (const size_t width : {1, 2}) {
    std::string z = width == 1 ? "z" : std::string("z\0", 2), run;
    for (int i = 0; i < 500; ++i) run += z;
    for (size_t at = bytes.find(run); at != std::string::npos; at = bytes.find(run, at)) {
      for (; bytes.compare(at, width, z) == 0; at += width) bytes[at] = 'w';
      found = true;
    }
  }
  ASSERT_TRUE(found) << "the long value is not in the file";
  {
    std::ofstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  {  // the change counter of the base's journal, as a writer's commit raises it
    std::fstream journal(path_ + "-journal", std::ios::binary | std::ios::in | std::ios::out);
    uint64_t counter = 0;
    journal.read(reinterpret_cast<char*>(&counter), sizeof counter);
    ++counter;
    journal.seekp(0);
    journal.write(reinterpret_cast<const char*>(&counter), sizeof counter);
  }
  EXPECT_EQ(Rows(*reader, "SELECT Note FROM T WHERE Id = 7"), std::vector<std::string>{Text('w', 3000)});
  ExpectSameAsFresh(*reader, "a long value rewritten in place");
  reader->Close();
}

INSTANTIATE_TEST_SUITE_P(Readers, SnapshotRefresh, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ReadOnly" : "Writable";
                         });

}  // namespace
}  // namespace jet
