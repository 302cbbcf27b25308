// Several processes on one base: one adds 2,000 rows, each its own commit, while three others
// query in a loop. No reader may see a torn state (the count and the highest number of the rows
// always agree), none may fail, and every row is there at the end. A killed writer's lock is
// released by the kernel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/status.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 2000;

class SharedUse : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("jet_shared_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "SingaraStack.mdb").string();
    DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(path_);
    db->Execute("CREATE TABLE Очередь (Номер LONG NOT NULL PRIMARY KEY, Текст TEXT(50))");
    db->Close();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

// Where the writer reports each row it has committed ("N\n"), when set before it is started.
int progress_fd = -1;

// The writer: rows 1..kRows, one INSERT each. Returns the process's exit status.
int Writer(const std::string& path) {
  try {
    DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path);
    for (int i = 1; i <= kRows; ++i) {
      db->Execute("INSERT INTO Очередь (Номер, Текст) VALUES (" + std::to_string(i) + ", 'строка " +
                  std::to_string(i) + "')");
      const std::string line = std::to_string(i) + "\n";
      if (progress_fd >= 0 && ::write(progress_fd, line.data(), line.size()) < 0) return 4;
    }
    db->Close();
    return 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    return 1;
  }
}

// A reader: queries until it has seen every row; 0 when every answer was consistent.
int Reader(const std::string& path) {
  try {
    DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path);
    long last = 0;
    for (int round = 0; round < 200000; ++round) {
      auto rs =
          db->OpenRecordset("SELECT Count(*) AS n, Max(Номер) AS m FROM Очередь", RecordsetType::kSnapshot);
      const long n = static_cast<long>(rs->Fields("n").Value().AsInt());
      const long m = static_cast<long>(rs->Fields("m").Value().AsInt());
      rs->Close();
      if (n != m || n < last) {
        std::fprintf(stderr, "reader: count %ld, highest %ld, before %ld\n", n, m, last);
        return 2;
      }
      last = n;
      if (n == kRows) break;
      auto one =
          db->OpenRecordset("SELECT Текст FROM Очередь WHERE Номер = " + std::to_string(n > 0 ? n : 1));
      if (n > 0 && (one->Eof() || one->Fields(0).Value().AsText() != "строка " + std::to_string(n))) {
        std::fprintf(stderr, "reader: row %ld missing or wrong\n", n);
        return 3;
      }
      one->Close();
    }
    db->Close();
    return last == kRows ? 0 : 4;
  } catch (const Error& e) {
    std::fprintf(stderr, "reader: %s\n", e.what());
    return 1;
  }
}

pid_t Spawn(int (*fn)(const std::string&), const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn(path));
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(SharedUse, ReadersNeverSeeATornStateAndNoRowIsLost) {
  std::vector<pid_t> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(Spawn(Reader, path_));
  const pid_t writer = Spawn(Writer, path_);
  EXPECT_EQ(Wait(writer), 0);
  for (pid_t r : readers) EXPECT_EQ(Wait(r), 0);

  DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase(path_);
  auto rs = db->OpenRecordset("SELECT Номер FROM Очередь ORDER BY Номер");
  long expect = 1;
  for (; !rs->Eof(); rs->MoveNext(), ++expect) ASSERT_EQ(rs->Fields(0).Value().AsInt(), expect);
  EXPECT_EQ(expect - 1, kRows);
  rs->Close();
  db->Close();
}

// Two tables: the writer adds a performer, then songs of it, each its own commit; a reader's
// statement reads both tables from one committed state, so it never finds a song whose performer
// it cannot see (the table of performers is read first).
int PairWriter(const std::string& path) {
  try {
    DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path);
    for (int p = 1; p <= 150; ++p) {
      db->Execute("INSERT INTO Исполнитель VALUES (" + std::to_string(p) + ", 'п" + std::to_string(p) + "')");
      for (int s = 0; s < 3; ++s)
        db->Execute("INSERT INTO Песни VALUES (" + std::to_string(p * 10 + s) + ", " + std::to_string(p) +
                    ")");
    }
    db->Close();
    return 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    return 1;
  }
}

int PairReader(const std::string& path) {
  try {
    DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path);
    for (int round = 0; round < 100000; ++round) {
      auto rs = db->OpenRecordset(
          "SELECT Count(*) AS n FROM Исполнитель RIGHT JOIN Песни ON Исполнитель.Код = Песни.Исполнитель "
          "WHERE "
          "Исполнитель.Код IS NULL",
          RecordsetType::kSnapshot);
      const int64_t orphans = rs->Fields(0).Value().AsInt();
      rs->Close();
      if (orphans != 0) {
        std::fprintf(stderr, "reader: %lld songs without their performer\n", static_cast<long long>(orphans));
        return 2;
      }
      auto all = db->OpenRecordset("SELECT Count(*) FROM Песни", RecordsetType::kSnapshot);
      const int64_t songs = all->Fields(0).Value().AsInt();
      all->Close();
      if (songs == 450) break;
    }
    db->Close();
    return 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "reader: %s\n", e.what());
    return 1;
  }
}

TEST_F(SharedUse, OneStatementReadsOneStateOfAllItsTables) {
  {
    DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path_);
    db->Execute("CREATE TABLE Исполнитель (Код LONG NOT NULL PRIMARY KEY, Имя TEXT(20))");
    db->Execute(
        "CREATE TABLE Песни (Номер LONG NOT NULL PRIMARY KEY, Исполнитель LONG, CONSTRAINT ИсполнительПесни "
        "FOREIGN KEY (Исполнитель) REFERENCES Исполнитель (Код))");
    db->Close();
  }
  std::vector<pid_t> readers;
  for (int i = 0; i < 2; ++i) readers.push_back(Spawn(PairReader, path_));
  const pid_t writer = Spawn(PairWriter, path_);
  EXPECT_EQ(Wait(writer), 0);
  for (pid_t r : readers) EXPECT_EQ(Wait(r), 0);
}

// All rows of Очередь, "number:text" in number order.
std::vector<std::string> QueueRows(Database& db, const std::string& where = "") {
  std::vector<std::string> out;
  auto rs = db.OpenRecordset("SELECT Номер, Текст FROM Очередь" + where + " ORDER BY Номер",
                             RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext())
    out.push_back(rs->Fields(0).Value().AsText() + ":" + rs->Fields(1).Value().AsText());
  rs->Close();
  return out;
}

// A reader that holds the table from before another process's commit sees, after it, exactly
// what the commit changed: its new rows, its changed and deleted ones, and every other row as it
// was — both through a read-only and a writable open.
TEST_F(SharedUse, AReaderSeesACommitsChangesAndNothingElse) {
  {
    DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path_);
    engine.DefaultWorkspace().BeginTrans();
    for (int i = 1; i <= 600; ++i)
      db->Execute("INSERT INTO Очередь VALUES (" + std::to_string(i) + ", 'строка " + std::to_string(i) +
                  "')");
    engine.DefaultWorkspace().CommitTrans();
    db->Close();
  }
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    DBEngine engine;
    auto reader = engine.DefaultWorkspace().OpenDatabase(path_, false, read_only);
    std::vector<std::string> expect = QueueRows(*reader);
    // Each round its own rows: the changed one, the deleted one, the new ones.
    const std::string changed = read_only ? "300" : "301", gone = read_only ? "17" : "18";
    const int base = read_only ? 1000 : 2000;
    ASSERT_EQ(QueueRows(*reader, " WHERE Текст = 'строка " + changed + "'"),
              std::vector<std::string>{changed + ":строка " + changed});
    const pid_t writer = fork();
    if (writer == 0) {
      try {
        DBEngine child;
        auto db = child.DefaultWorkspace().OpenDatabase(path_);
        child.DefaultWorkspace().BeginTrans();
        for (int i = 1; i <= 3; ++i)
          db->Execute("INSERT INTO Очередь VALUES (" + std::to_string(base + i) + ", 'новая')");
        db->Execute("UPDATE Очередь SET Текст = 'другая' WHERE Номер = " + changed);
        db->Execute("DELETE FROM Очередь WHERE Номер = " + gone);
        child.DefaultWorkspace().CommitTrans();
        db->Close();
        _exit(0);
      } catch (const Error& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        _exit(1);
      }
    }
    ASSERT_EQ(Wait(writer), 0);
    std::erase(expect, gone + ":строка " + gone);
    for (std::string& row : expect)
      if (row == changed + ":строка " + changed) row = changed + ":другая";
    for (int i = 1; i <= 3; ++i) expect.push_back(std::to_string(base + i) + ":новая");
    EXPECT_EQ(QueueRows(*reader), expect);
    EXPECT_TRUE(QueueRows(*reader, " WHERE Текст = 'строка " + changed + "'").empty());
    EXPECT_EQ(QueueRows(*reader, " WHERE Номер > " + std::to_string(base)).size(), 3u);
    reader->Close();
  }
}

TEST_F(SharedUse, KilledWriterLeavesNoLockBehind) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  progress_fd = fds[1];
  const pid_t writer = Spawn(Writer, path_);
  progress_fd = -1;
  close(fds[1]);
  // Killed once it has committed 50 rows: somewhere in its next commit.
  std::string seen;
  char buf[256];
  ssize_t got;
  while (std::count(seen.begin(), seen.end(), '\n') < 50 && (got = read(fds[0], buf, sizeof buf)) > 0)
    seen.append(buf, static_cast<size_t>(got));
  kill(writer, SIGKILL);
  Wait(writer);
  close(fds[0]);
  ASSERT_GE(std::count(seen.begin(), seen.end(), '\n'), 50) << "the writer ended early";
  // The next process recovers whatever the killed one left half done and goes on.
  DBEngine engine;
  auto db = engine.DefaultWorkspace().OpenDatabase(path_);
  auto rs = db->OpenRecordset("SELECT Count(*) AS n, Max(Номер) AS m FROM Очередь");
  const int64_t n = rs->Fields("n").Value().AsInt();
  EXPECT_EQ(n, rs->Fields("m").Value().AsInt());
  rs->Close();
  EXPECT_EQ(db->Execute("INSERT INTO Очередь (Номер) VALUES (" + std::to_string(n + 1) + ")"), 1);
  db->Close();
}

}  // namespace
}  // namespace jet
