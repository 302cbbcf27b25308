// User-level security through a workgroup file: the two accounts of the song base, their rights,
// and the ways opening must fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "jet/engine.h"
#include "jet/status.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

// Installation settings of the tests (the programs read theirs from their settings).
const char* const kSearchPassword = "q7TmWx30pLzR5v";
const char* const kDownloaderPassword = "Bx4kPw19rtYqN2";

// Returns the number of the Error that f throws, or 0 when f runs through, so comparing with an
// expected number also catches a call that wrongly succeeds. The description is written only when
// an Error was caught; exceptions of other types pass on to the test framework.
template <typename F>
int ErrorOf(F&& f, std::string* description = nullptr) {
  try {
    f();
  } catch (const Error& e) {
    if (description) *description = e.description();
    return e.number();
  }
  return 0;
}

// Each case gets a folder of its own, named after the process and the case, with a workgroup file
// and a base holding one row, number 1251. The engine that builds them is gone before the case
// starts, so a case signs in from nothing with its own engine.
class SecuredBase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("jet_security_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    mdw_ = (dir_ / "Secured.mdw").string();
    base_ = (dir_ / "SingaraBase.mdb").string();
    DBEngine setup;
    // The flag after the password is the right to write: false for the search account, true for
    // the downloader.
    setup.CreateWorkgroup(
        mdw_, {{"SG_Search", kSearchPassword, false}, {"SG_Downloader", kDownloaderPassword, true}});
    auto db = setup.DefaultWorkspace().CreateDatabase(base_, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    db->Execute(
        "CREATE TABLE [Список песен] ([Номер песни] LONG NOT NULL PRIMARY KEY, [Название песни] TEXT(100))");
    db->Execute("INSERT INTO [Список песен] VALUES (1251, 'Любовь моя')");
    // Binds the base to the accounts of this workgroup file. From then on the default account of a
    // plain engine, or an account of another workgroup, gets 3033 on opening it.
    setup.SecureDatabase(*db, mdw_);
    db->Close();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Open_Song_Base: workgroup file, a named workspace for the account, the base opened in it.
  std::unique_ptr<Database> OpenSongBase(DBEngine& engine, const std::string& user,
                                         const std::string& password, const std::string& workspace = "New") {
    // The workgroup file has to be set before the workspace is created, because the account is
    // looked up in it; without it the same name and password give 3029. The workspace is appended
    // so that it can be found by name in the next step. Callers declare the engine before the
    // returned Database, so that it is destroyed after it.
    engine.SetSystemDB(mdw_);
    engine.AppendWorkspace(engine.CreateWorkspace(workspace, user, password));
    return engine.Workspaces(workspace).OpenDatabase(base_);
  }

  fs::path dir_;
  std::string mdw_, base_;
};

TEST_F(SecuredBase, SearchAccountReadsButCannotWrite) {
  DBEngine engine;
  auto db = OpenSongBase(engine, "SG_Search", kSearchPassword);
  auto rs = db->OpenRecordset("SELECT * FROM [Список песен]");
  EXPECT_EQ(rs->Fields("Название песни").Value().AsText(), "Любовь моя");
  std::string text;
  // The refusal comes at Edit already, not only when the change would be saved.
  EXPECT_EQ(ErrorOf([&] { rs->Edit(); }, &text), 3033);
  EXPECT_NE(text.find("'Список песен'"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { db->Execute("DELETE FROM [Список песен]"); }), 3033);
  // Number 1 is not in the table, so the refusal can only be about rights and not about a
  // duplicate key.
  EXPECT_EQ(ErrorOf([&] { db->Execute("INSERT INTO [Список песен] VALUES (1, 'x')"); }), 3033);
  rs->Close();
  db->Close();
}

TEST_F(SecuredBase, DownloaderAccountWrites) {
  DBEngine engine;
  auto db = OpenSongBase(engine, "SG_Downloader", kDownloaderPassword, "New2");
  EXPECT_EQ(db->Execute("INSERT INTO [Список песен] VALUES (1252, 'ЛЮБОВЬ')"), 1);
  db->Close();
  DBEngine reader;
  // The account name is given in small letters and still signs in: names ignore case, while
  // OpeningFails shows that passwords do not.
  auto again = OpenSongBase(reader, "sg_search", kSearchPassword);
  auto rs = again->OpenRecordset("SELECT * FROM [Список песен]");
  // In DAO the count of such a record set covers the rows visited so far, so it is complete only
  // after moving to the last one. The two rows are the one from SetUp and the one inserted above.
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 2);
  rs->Close();
  again->Close();
}

TEST_F(SecuredBase, OpeningFails) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    int number;
  };
  const Case cases[] = {
      {"search name with the downloader's password", "SG_Search", kDownloaderPassword, 3029},
      {"wrong password", "SG_Downloader", "bx4kpw19rtyqn2", 3029},
      {"unknown account", "SG_Other", kSearchPassword, 3029},
      {"empty password", "SG_Search", "", 3029},
  };
  // A new engine for each case, so no workspace or sign-in carries over. A wrong password and an
  // unknown account give the same number, so the error does not tell which of the two was wrong.
  for (const Case& c : cases) {
    DBEngine engine;
    EXPECT_EQ(ErrorOf([&] { OpenSongBase(engine, c.user, c.password); }), c.number) << c.what;
  }
  // Without the workgroup file the accounts are unknown, and the default account may not open it.
  DBEngine plain;
  EXPECT_EQ(ErrorOf([&] { plain.CreateWorkspace("New", "SG_Search", kSearchPassword); }), 3029);
  EXPECT_EQ(ErrorOf([&] { plain.DefaultWorkspace().OpenDatabase(base_); }), 3033);
  DBEngine missing;
  missing.SetSystemDB((dir_ / "missing.mdw").string());
  // Naming a missing workgroup file raises nothing by itself; 3028 appears when the first
  // workspace needs it.
  EXPECT_EQ(ErrorOf([&] { missing.CreateWorkspace("New", "SG_Search", kSearchPassword); }), 3028);
  // Another workgroup's accounts are strangers to this base.
  DBEngine setup;
  const std::string other = (dir_ / "Other.mdw").string();
  // The same name and password as in the real workgroup, and with the right to write. Signing in
  // below therefore succeeds and only opening the base fails: a matching name and password are not
  // enough.
  setup.CreateWorkgroup(other, {{"SG_Search", kSearchPassword, true}});
  DBEngine stranger;
  stranger.SetSystemDB(other);
  stranger.AppendWorkspace(stranger.CreateWorkspace("New", "SG_Search", kSearchPassword));
  EXPECT_EQ(ErrorOf([&] { stranger.Workspaces("New").OpenDatabase(base_); }), 3033);
}

// jetdb sql signs in the same way.
TEST_F(SecuredBase, JetdbSignsInAtTheWorkgroup) {
  // Returns what jetdb printed on both streams and drops its exit status. If the command cannot be
  // started the result is empty, which fails each check below, since they all look for some text.
  auto run = [&](const std::string& args) {
    const std::string cmd = std::string(SINGARA_BIN_DIR) + "/jetdb sql '" + base_ + "' " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[1024];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
  };
  const std::string search =
      " --account SG_Search --password " + std::string(kSearchPassword) + " --workgroup '" + mdw_ + "'";
  EXPECT_EQ(run("\"SELECT [Номер песни] FROM [Список песен]\"" + search), "{\"Номер песни\":1251}\n");
  EXPECT_NE(run("\"DELETE FROM [Список песен]\"" + search).find("error 3033"), std::string::npos);
  EXPECT_NE(
      run("\"SELECT * FROM [Список песен]\" --account SG_Search --password wrong --workgroup '" + mdw_ + "'")
          .find("error 3029"),
      std::string::npos);
  // Without an account jetdb opens as the default one, so the base refuses it with 3033 and not
  // with the sign-in error 3029.
  EXPECT_NE(run("\"SELECT * FROM [Список песен]\"").find("error 3033"), std::string::npos);
}

TEST_F(SecuredBase, WorkgroupFileHoldsNoPasswordInClear) {
  std::ifstream in(mdw_, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty read would let every search below pass without having looked at anything.
  ASSERT_FALSE(bytes.empty());
  for (const char* pw : {kSearchPassword, kDownloaderPassword}) {
    EXPECT_EQ(bytes.find(pw), std::string::npos);
    // Nor as UCS-2 text.
    std::string wide;
    // Each character is followed by a zero byte, so "AB" becomes 41 00 42 00. This holds because
    // the passwords are plain ASCII.
    for (const char* p = pw; *p; ++p) {
      wide.push_back(*p);
      wide.push_back('\0');
    }
    EXPECT_EQ(bytes.find(wide), std::string::npos);
  }
}

}  // namespace
}  // namespace jet
