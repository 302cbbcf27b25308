// The data-access objects over real Access-made files: queries, joins, passwords, refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "jet/engine.h"
#include "jet/status.h"
#include "test_resources.h"

namespace jet {
namespace {

// A private copy of a corpus file: opening a base for writing may leave its journal beside it.
// The copies live in one folder for the test program's run, removed when it ends.
struct CopyFolder {
  // The process id keeps two runs at the same time out of each other's folder. As a member
  // initializer it is set before the constructor's body creates the folder.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("jet_dao_corpus_" + std::to_string(getpid()));
  CopyFolder() { std::filesystem::create_directories(dir); }
  ~CopyFolder() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Returns the path of the copy whether or not the corpus has such a file, so a wrong name shows up
// as an error of the open.
std::string Corpus(const char* name) {
  namespace fs = std::filesystem;
  static const CopyFolder folder;
  const fs::path from = fs::path(singara::testing::CorpusDir()) / name;
  const fs::path to = folder.dir / name;
  // Copied once per run, so tests naming the same file share one copy and would see each other's
  // changes.
  if (fs::exists(from) && !fs::exists(to)) fs::copy_file(from, to);
  return to.string();
}

// Gives 0 when nothing is thrown; exceptions other than Error pass through to the test framework.
template <typename F>
int ErrorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

TEST(CorpusDao, QueriesOverJet3AndJet4Files) {
  // The macro skips by returning from the function it stands in, so it must be in the test body
  // itself, ahead of the first Corpus call.
  SINGARA_REQUIRE_CORPUS();
  DBEngine engine;
  for (const char* file : {"testV1997.mdb", "testV2000.mdb", "testV2003.mdb"}) {
    auto db = engine.DefaultWorkspace().OpenDatabase(Corpus(file));
    auto rs = db->OpenRecordset("SELECT A, C, E, G FROM Table1 WHERE C = 2 AND A Like 'abc*'",
                                RecordsetType::kSnapshot);
    ASSERT_FALSE(rs->Eof()) << file;
    EXPECT_EQ(rs->Fields("a").Value().AsText(), "abcdefg") << file;
    EXPECT_EQ(rs->Fields("E").Value().AsInt(), 333333333) << file;
    EXPECT_EQ(rs->Fields("G").Value().AsText(), "9/21/1974") << file;
    rs->Close();
    auto all = db->OpenRecordset("SELECT * FROM Table1 WHERE G > #1/1/1980#");
    // The count is read after MoveLast, once every row has been reached.
    all->MoveLast();
    EXPECT_EQ(all->RecordCount(), 1) << file;
    all->Close();
    db->Close();
  }
}

TEST(CorpusDao, JoinOverForeignKeys) {
  SINGARA_REQUIRE_CORPUS();
  DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase(Corpus("indexTestV2000.mdb"));
  auto rs = db->OpenRecordset(
      "SELECT Table1.data, Table2.data AS other FROM Table2 INNER JOIN Table1 ON Table2.id = Table1.otherfk1 "
      "ORDER BY Table1.id");
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->Fields("data").Value().AsText(), "baz0");
  EXPECT_EQ(rs->Fields("other").Value().AsText(), "foo0");
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("other").Value().AsText(), "foo1");
  rs->Close();
  db->Close();
}

TEST(CorpusDao, PasswordsMissingFilesAndReadOnlyOpens) {
  SINGARA_REQUIRE_CORPUS();
  DBEngine engine;
  Workspace& ws = engine.DefaultWorkspace();
  // A missing password and a wrong one give the same number, 3031.
  EXPECT_EQ(ErrorOf([&] { ws.OpenDatabase(Corpus("V2000_with-password.mdb")); }), 3031);
  EXPECT_EQ(ErrorOf([&] {
              ws.OpenDatabase(Corpus("V2000_with-password.mdb"), false, false, "MS Access;PWD=wrong");
            }),
            3031);
  auto db = ws.OpenDatabase(Corpus("V2003_with-password.mdb"), false, false, "ms access;pwd=password");
  EXPECT_FALSE(db->OpenRecordset("Table1")->Eof());
  db->Close();
  // Corpus finds nothing to copy here, so the open meets a path without a file.
  EXPECT_EQ(ErrorOf([&] { ws.OpenDatabase(Corpus("no such file.mdb")); }), 3024);
  // Opened read-only, the base refuses both an SQL DELETE and a record set's Edit with 3027.
  auto ro = ws.OpenDatabase(Corpus("testV2000.mdb"), false, true);
  EXPECT_EQ(ErrorOf([&] { ro->Execute("DELETE FROM Table1"); }), 3027);
  auto rs = ro->OpenRecordset("Table1");
  EXPECT_EQ(ErrorOf([&] { rs->Edit(); }), 3027);
  rs->Close();
  ro->Close();
}

}  // namespace
}  // namespace jet
