// jetdb sql as a process: JSON Lines for SELECT, counts, errors on stderr, statements from stdin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_resources.h"

namespace {

// Each case runs the jetdb program through the shell and checks the text it printed and the status
// it exited with. Jetdb pipes a script into standard input and merges both output streams into one
// string, so result rows and error messages are looked for in the same place. The status stays -1
// when the command could not be started or did not exit normally. The cases that need a base work
// on a temporary file with the process id in its name, and delete it with its journal at the end.
struct Outcome {
  std::string out;
  int status = -1;
};

// The args go into the command line as they are, so the caller quotes them for the shell. The
// input sits inside single quotes and therefore must not contain one. printf %b turns a backslash
// and n into a line break, which is why scripts here write \\n between statements. A pipeline
// reports the status of its last command, so the result is that of jetdb and not of printf.
Outcome Jetdb(const std::string& args, const std::string& input = {}) {
  const std::string cmd =
      "printf '%b' '" + input + "' | " + std::string(SINGARA_BIN_DIR) + "/jetdb " + args + " 2>&1";
  Outcome r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose gives a wait status that has to be decoded, not the exit code itself.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A private copy of a corpus file for each case (jetdb opens bases for writing), removed with
// its journal after the case.
class JetdbSqlCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    SINGARA_REQUIRE_CORPUS();
    path_ = std::filesystem::temp_directory_path() / ("jetdb_sql_" + std::to_string(getpid()) + ".mdb");
    std::filesystem::copy_file(std::filesystem::path(singara::testing::CorpusDir()) / "testV2000.mdb", path_,
                               std::filesystem::copy_options::overwrite_existing);
    file_ = path_.string();
  }
  void TearDown() override {
    // With an error_code the removals report a failure instead of throwing, so a failed cleanup
    // does not fail the case.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::remove(path_.string() + "-journal", ec);
  }

  std::filesystem::path path_;
  std::string file_;
};

TEST_F(JetdbSqlCorpus, SelectPrintsJsonLines) {
  Outcome r = Jetdb("sql " + file_ + " \"SELECT A, C, G FROM Table1 WHERE A = 'ABCDEFG'\"");
  EXPECT_EQ(r.status, 0);
  // The criterion is in capitals and still matches: text compares without regard to case, and the
  // row shows the stored spelling.
  EXPECT_EQ(r.out, "{\"A\":\"abcdefg\",\"C\":2,\"G\":\"1974-09-21 00:00:00\"}\n");
}

TEST_F(JetdbSqlCorpus, StatementsFromStdinKeepGoingAfterAnError) {
  Outcome r =
      Jetdb("sql " + file_ + " -",
            "SELECT Count(*) AS n FROM Table1\\nSELECT nope FROM Table1\\nSELECT Max(C) AS m FROM Table1\\n");
  // One failed statement makes the whole script exit with 1, even though the last one succeeded.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("{\"n\":2}\n"), std::string::npos);
  // A name that is no column is taken for a parameter without a value, hence 3061.
  EXPECT_NE(r.out.find("error 3061: Too few parameters. Expected 1."), std::string::npos);
  EXPECT_NE(r.out.find("{\"m\":2}\n"), std::string::npos);
}

TEST(JetdbSql, CreateThenFillAPasswordBase) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("jetdb_create_" + std::to_string(getpid()) + ".mdb");
  // A leftover file would make the create below fail, as the second create shows.
  fs::remove(path);
  ASSERT_EQ(
      Jetdb("create " + path.string() + " --locale ';LANGID=0x0419;CP=1251;COUNTRY=0' --password QuietOak")
          .status,
      0);
  EXPECT_EQ(Jetdb("create " + path.string()).status, 1);  // exists
  Outcome r =
      Jetdb("sql " + path.string() + " - --password QuietOak",
            "CREATE TABLE Пользователи (Код LONG, Имя TEXT(20))\\nINSERT INTO Пользователи VALUES (1, "
            "\"Ёлкин\")\\nSELECT * FROM Пользователи\\n");
  EXPECT_EQ(r.status, 0) << r.out;
  // A statement without rows prints its count: 0 for CREATE TABLE, 1 for the INSERT, then the
  // SELECT prints its row as JSON.
  EXPECT_EQ(r.out, "0\n1\n{\"Код\":1,\"Имя\":\"Ёлкин\"}\n");
  EXPECT_NE(Jetdb("sql " + path.string() + " \"SELECT * FROM Пользователи\"").out.find("error 3031"),
            std::string::npos);
  fs::remove(path);
  fs::remove(path.string() + "-journal");
}

TEST(JetdbSql, UsageAndMissingFiles) {
  // Status 2 means wrong usage, 1 a statement or file that failed.
  EXPECT_EQ(Jetdb("sql").status, 2);
  Outcome r = Jetdb("sql /nonexistent.mdb \"SELECT * FROM t\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error 3024"), std::string::npos);
}

// A statement that runs out of memory is an error like any other (3035 on stderr, exit 1, the
// next statement of a script still runs), never an abort. The memory is capped with ulimit, which
// a sanitizer's reserved address space cannot live with.
TEST(JetdbSql, RunningOutOfMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and AddressSanitizer exclude each other";
#endif
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("jetdb_memory_" + std::to_string(getpid()) + ".mdb");
  fs::remove(path);
  ASSERT_EQ(Jetdb("create " + path.string()).status, 0);
  std::string script = "CREATE TABLE A (id LONG)\\nINSERT INTO A (id) VALUES (1)\\n";
  // Each round doubles the table: ids {1} plus step 1 give 1..2, plus step 2 give 1..4, and the
  // twelfth round, step 2048, ends at 1..4096 without a repeat.
  for (int step = 1; step < 4096; step *= 2)
    script += "INSERT INTO A (id) SELECT id + " + std::to_string(step) + " AS id FROM A\\n";
  script += "CREATE TABLE B (id LONG)\\nINSERT INTO B (id) SELECT id FROM A\\n";
  ASSERT_EQ(Jetdb("sql " + path.string() + " -", script).status, 0);
  // The limit is set in a shell of its own, so it binds only this jetdb and neither the test
  // process nor the unlimited run that filled the tables.
  const std::string limited =
      "sh -c 'ulimit -v 250000; " + std::string(SINGARA_BIN_DIR) + "/jetdb sql " + path.string() + " -' 2>&1";
  FILE* p = popen(
      ("printf 'SELECT COUNT(*) AS n FROM A, B WHERE A.id + B.id > 0\\nSELECT COUNT(*) AS n FROM A\\n' | " +
       limited)
          .c_str(),
      "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st)) << "killed by a signal: " << out;
  EXPECT_EQ(WEXITSTATUS(st), 1) << out;
  EXPECT_NE(out.find("error 3035: System resource exceeded."), std::string::npos) << out;
  // The second statement counts all 4096 rows, which shows that the process went on working after
  // the failed join of 4096 x 4096 pairs.
  EXPECT_NE(out.find("{\"n\":4096}"), std::string::npos) << out;
  fs::remove(path);
  fs::remove(path.string() + "-journal");
}

}  // namespace
