// jetdb run as a process: its output contract and its errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "corpus.h"
#include "format.h"
#include "read/usage_map.h"
#include "write/journal.h"

namespace jet::testing {
namespace {

// Runs the jetdb binary as a child process through the shell and checks what a caller sees: exit
// status, stdout and stderr. Each test hands an argument list to the runner and compares the
// returned struct with known contents of corpus databases; the disk-full test builds its own
// command line, because its stdout must go to a device. Tests that need a damaged or altered file
// write it into a temporary directory, so the corpus stays as it is. A status of -1 means the
// command did not start or did not exit normally.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs jetdb with `args` (each quoted for the shell), capturing stdout and stderr.
Outcome Jetdb(const std::vector<std::string>& args) {
  TempDir dir;
  std::string cmd = std::string("'") + SINGARA_BIN_DIR + "/jetdb'";
  // Single quotes keep spaces and shell metacharacters literal, so an argument must not itself
  // hold a single quote.
  for (const std::string& a : args) cmd += " '" + a + "'";
  // popen returns one pipe, which carries stdout; stderr goes to a file so that the tests can
  // check the two apart.
  cmd += " 2>'" + dir.File("err") + "'";
  Outcome r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command to end, so the stderr file is complete when it is read below.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = ReadFile(dir.File("err"));
  return r;
}

// A multiset ignores the order of the lines but still counts duplicates, so a row exported twice
// fails a comparison.
std::multiset<std::string> Lines(const std::string& s) {
  std::multiset<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(Jetdb, ExportsJsonLinesInColumnOrder) {
  SKIP_WITHOUT_CORPUS();
  // Each row is compared as a whole string, so the order of the keys within a line is checked even
  // though the order of the lines is not.
  const std::multiset<std::string> want = {
      R"({"A":"abcdefg","B":"hijklmnop","C":2,"D":222,"E":333333333,"F":444.555,"G":"1974-09-21 00:00:00","H":3.5,"I":true})",
      R"({"A":"a","B":"b","C":0,"D":0,"E":0,"F":0,"G":"1981-12-12 00:00:00","H":0,"I":false})"};
  for (const char* file : {"testV1997.mdb", "testV2000.mdb", "testV2003.mdb"}) {
    Outcome r = Jetdb({"export", CorpusFile(file), "table1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), want) << file;
  }
}

TEST(Jetdb, EscapesControlCharactersAndEncodesBinaryAsBase64) {
  SKIP_WITHOUT_CORPUS();
  Outcome r = Jetdb({"export", CorpusFile("testUnicodeCompV2003.mdb"), "Table"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("Unicode":"3L9\u001d52\u0002_AB(¥\u0005!!V")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"(\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e)"),
            std::string::npos);
  // The quote and the backslash are escaped, the slash is not.
  EXPECT_NE(r.out.find(R"(\u001f !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abc)"),
            std::string::npos);
  Outcome sys = Jetdb({"export", CorpusFile("adox_jet4.mdb"), "MSysObjects"});
  ASSERT_EQ(sys.status, 0) << sys.err;
  EXPECT_NE(sys.out.find(R"("Owner":"ZYk=")"), std::string::npos) << sys.out;
}

TEST(Jetdb, ListsTablesAndSchema) {
  SKIP_WITHOUT_CORPUS();
  Outcome user = Jetdb({"tables", CorpusFile("indexTestV2000.mdb")});
  // Exact equality also proves that system tables stay out of the list unless --system is given.
  EXPECT_EQ(user.out, "Table1\nTable2\nTable3\n");
  Outcome all = Jetdb({"tables", "--system", CorpusFile("indexTestV2000.mdb")});
  EXPECT_NE(all.out.find("MSysObjects\n"), std::string::npos);
  Outcome schema = Jetdb({"schema", "--json", CorpusFile("indexTestV2000.mdb")});
  ASSERT_EQ(schema.status, 0) << schema.err;
  EXPECT_NE(
      schema.out.find(R"("name":"Table3Table1","columns":[{"name":"otherfk2","ascending":true}],)"
                      R"("primary_key":false,"unique":false,"foreign_key":true,"related_table":"Table3")"),
      std::string::npos)
      << schema.out;
  EXPECT_NE(schema.out.find(R"("referenced_table":"Table2","referenced_column":"id","grbit":4096)"),
            std::string::npos);
}

TEST(Jetdb, InfoShowsTheHeaderWithoutThePassword) {
  SKIP_WITHOUT_CORPUS();
  Outcome j4 = Jetdb({"info", CorpusFile("V2003_with-password.mdb")});
  ASSERT_EQ(j4.status, 0) << j4.err;
  // The whole output is compared, so any extra line would fail. No password is passed: info works
  // without one, while tables refuses this same file with error 3031.
  EXPECT_EQ(
      j4.out,
      "format: Jet 4 (Access 2000-2003)\npage size: 4096\npages: 53\ncode page: 1252 (text read as 1252)\n"
      "sort order: 0x0409\nencoded: no\npassword: yes\ncreated: 2022-01-07 16:26:03\n");
  Outcome j3 = Jetdb({"info", CorpusFile("testV1997.mdb")});
  EXPECT_NE(j3.out.find("format: Jet 3 (Access 97)\npage size: 2048\npages: 58\n"), std::string::npos)
      << j3.out;
  EXPECT_NE(j3.out.find("password: no\n"), std::string::npos);
}

// A writer died in the middle of a commit: one page of Table1 already holds the commit's bytes,
// another page the commit changes does not yet, and the journal beside the file holds both pages
// as they were. jetdb settles the journal first and reads the database as it was before the
// commit. A journal that does not fit the file (here 40 bytes promising a record they lack,
// beside a base it was never made for) is refused by every command, naming both files, and
// neither file changes.
TEST(Jetdb, SettlesOnlyAHotJournalOfItsOwnFile) {
  SKIP_WITHOUT_CORPUS();
  const std::string original = ReadFile(CorpusFile("testV2000.mdb"));
  std::string image = original;
  uint32_t page = 0, def_page = 0;
  {
    auto db = OpenCorpus("testV2000.mdb");
    // The first page in the table's usage map is the one to be torn; at(0) throws if the map is
    // empty.
    page = ReadUsageMap(db->pager(), db->Table("Table1").owned_map).at(0);
    def_page = db->Table("Table1").page;
  }
  const uint32_t page_size = format::kJet4PageSize;
  // Copies from the untouched original, not from the image, so the journal holds the bytes from
  // before the commit. Widening the page number to size_t keeps the byte offset from wrapping at
  // 32 bits.
  auto saved = [&](uint32_t p) {
    write::JournalPage j;
    j.original.resize(page_size);
    std::memcpy(j.original.data(), original.data() + size_t{p} * page_size, page_size);
    return j;
  };
  std::map<uint32_t, write::JournalPage> pages = {{page, saved(page)}, {def_page, saved(def_page)}};
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(size_t{page} * page_size), page_size, '\xA5');
  // The hash is taken after the fill, so it matches the page as it now stands in the file and
  // marks that page as already written by the commit.
  pages[page].new_hash =
      write::PageHash(std::as_bytes(std::span(image.data() + size_t{page} * page_size, page_size)));
  pages[def_page].new_hash = 12345;  // the commit's bytes of the definition never landed
  TempDir dir;
  const std::string path = dir.Write("torn.mdb", image);
  dir.Write("torn.mdb-journal", std::string(write::kJournalCounterSize, '\0') +
                                    write::BuildJournal(page_size, image.size(), 7, pages));
  Outcome r = Jetdb({"export", path, "Table1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
  // Equality of the file itself shows that the torn page was put back on disk, not just hidden
  // from the reader, even though export only reads.
  EXPECT_EQ(ReadFile(path), original);

  const std::string base = dir.Write("f1.mdb", original);
  // The base size given is 0, where the journal above gave the real size, and the cut at 32 bytes
  // drops the saved page.
  const std::string journal = std::string(write::kJournalCounterSize, '\0') +
                              write::BuildJournal(page_size, 0, 7, {{page, saved(page)}}).substr(0, 32);
  dir.Write("f1.mdb-journal", journal);
  for (const char* command : {"tables", "export", "check"}) {
    std::vector<std::string> args = {command, base};
    // Without a table name export would stop with the usage message and status 2, and never show
    // the refusal under test.
    if (std::string(command) == "export") args.push_back("Table1");
    Outcome refused = Jetdb(args);
    EXPECT_EQ(refused.status, 1) << command << ": " << refused.out;
    EXPECT_NE(refused.err.find("error 3049"), std::string::npos) << refused.err;
    // The closing quote tells the two names apart: the base path alone is also the start of the
    // journal's path.
    EXPECT_NE(refused.err.find(base + "'"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(base + "-journal"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(base), original) << command;
    EXPECT_EQ(ReadFile(base + "-journal"), journal) << command;
  }
}

// Output that cannot be written (here a full disk) is an error, never a short output and exit 0.
TEST(Jetdb, AnOutputThatCannotBeWrittenIsAnError) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", CorpusFile("testV2000.mdb"), "table1"},
        std::vector<std::string>{"tables", CorpusFile("testV2000.mdb")},
        std::vector<std::string>{"schema", "--json", CorpusFile("testV2000.mdb")}}) {
    std::string cmd = std::string("'") + SINGARA_BIN_DIR + "/jetdb'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    // /dev/full can be opened, but every write to it fails as on a full disk.
    cmd += " >/dev/full 2>'" + dir.File("err") + "'";
    const int st = std::system(cmd.c_str());
    // system returns a wait status like pclose, so the exit code has to be unpacked before it is
    // compared.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << args[0] << ": status " << st;
    EXPECT_NE(ReadFile(dir.File("err")).find("error 3035"), std::string::npos)
        << args[0] << ": " << ReadFile(dir.File("err"));
  }
}

TEST(Jetdb, ReportsErrorsWithTheirNumbers) {
  SKIP_WITHOUT_CORPUS();
  // Status 1 goes with a numbered error, status 2 with a command line that cannot be run as given.
  // Each case needs at least two arguments, since the failure message prints args[1].
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"tables", CorpusFile("V2003_with-password.mdb")}, 1, "error 3031: Not a valid password."},
      {{"tables", CorpusFile("V2003_with-password.mdb"), "--password", "nope"}, 1, "error 3031"},
      {{"export", CorpusFile("testV2000.mdb"), "NoSuchTable"}, 1, "error 3078"},
      {{"tables", CorpusDir() + "/missing.mdb"}, 1, "error 3024"},
      {{"tables", CorpusDir() + "/README.md"}, 1, "error 3343"},
      {{"export", CorpusFile("testV2000.mdb")}, 2, "usage:"},
      {{"frobnicate", CorpusFile("testV2000.mdb")}, 2, "usage:"},
      {{"info", CorpusDir() + "/README.md"}, 1, "error 3343"},
  };
  for (const Case& c : cases) {
    Outcome r = Jetdb(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status != 0) {
      // A failed command leaves stdout empty, so its message cannot be mistaken for data.
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  // The same file opens with the right password, so the two refusals above come from the password
  // and not from the file.
  Outcome ok = Jetdb({"tables", CorpusFile("V2003_with-password.mdb"), "--password", "password"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "Table1\n");
}

}  // namespace
}  // namespace jet::testing
