// A real writer process killed with SIGKILL at random moments, again and again: after each kill
// the file opens, the checker finds no damage, and every change whose call had returned is there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "test_support.h"
#include "write/database.h"

extern char** environ;

namespace jet::write {
namespace {

struct Child {
  pid_t pid = 0;
  int out = -1;
};

Child Start(const std::string& file, int64_t first_id) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string first = std::to_string(first_id);
  std::string child = CRASH_CHILD;
  char* argv[] = {child.data(), const_cast<char*>(file.c_str()), first.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  return {pid, fds[0]};
}

// Reads the child's report until it holds `lines` whole lines (or the child has ended).
std::string ReadLines(const Child& c, size_t lines) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while (static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) < lines &&
         (n = read(c.out, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Kills the child and returns what it printed (after `out`, what was read before).
std::string Kill(Child c, std::string out = {}) {
  kill(c.pid, SIGKILL);
  int status = 0;
  waitpid(c.pid, &status, 0);
  char buf[4096];
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(c.out);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << out.substr(0, 200);
  return out;
}

// Starts the child, lets it report `changes` changes, kills it in the middle of whatever it does
// next and returns what it printed.
std::string RunAndKill(const std::string& file, int64_t first_id, size_t changes) {
  Child c = Start(file, first_id);
  std::string seen = ReadLines(c, changes);
  return Kill(c, std::move(seen));
}

// Applies a child's report to what must be there.
void Apply(const std::string& out, std::map<int64_t, bool>& present, int64_t* next_id, size_t* changes) {
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) break;  // a line cut by the kill: its change may or may not be there
    int64_t id = std::stoll(out.substr(pos + 1, end - pos - 1));
    if (out[pos] == '?')
      present.erase(id);  // its delete is under way: either is right
    else
      present[id] = out[pos] == '+';
    if (next_id) *next_id = std::max(*next_id, id + 1);
    ++*changes;
    pos = end + 1;
  }
}

void CreateCrashTable(const std::string& file) {
  auto db = WritableMdb::Open(file);
  TableSpec t;
  t.name = "Crash";
  ColumnSpec id;
  id.name = "Id";
  id.type = kLong;
  ColumnSpec name;
  name.name = "Name";
  name.type = kText;
  name.size = 60;
  ColumnSpec memo;
  memo.name = "Memo";
  memo.type = kMemo;
  t.columns = {id, name, memo};
  IndexSpec pk;
  pk.name = "PrimaryKey";
  pk.primary = true;
  pk.columns = {{"Id", true}};
  IndexSpec by_name;
  by_name.name = "Name";
  by_name.columns = {{"Name", true}};
  t.indexes = {pk, by_name};
  db->CreateTable(t);
}

void ExpectRows(const std::string& file, const std::map<int64_t, bool>& present) {
  auto db = WritableMdb::Open(file);
  for (const auto& [id, there] : present) {
    auto rows = db->Seek("Crash", "PrimaryKey", {Value::Int(id)});
    ASSERT_EQ(rows.size(), there ? 1u : 0u) << "id " << id << (there ? " was inserted" : " was deleted");
  }
}

TEST(Crash, KilledWriterLosesNothingThatReturned) {
  testing::ScratchDir dir;
  std::string file = dir.File("crash.mdb");
  WritableMdb::Create(file, ";LANGID=0x0419;CP=1251;COUNTRY=0");
  CreateCrashTable(file);
  std::mt19937 rng(2024);
  std::map<int64_t, bool> present;  // id -> must be there (true) / must be gone (false)
  int64_t next_id = 1;
  size_t changes = 0;
  for (int round = 0; round < 30; ++round) {
    Apply(RunAndKill(file, next_id, 1 + rng() % 12), present, &next_id, &changes);
    next_id += 10;  // past the change that was under way
    SCOPED_TRACE("round " + std::to_string(round));
    testing::ExpectClean(file);
    ExpectRows(file, present);
  }
  EXPECT_GT(changes, 30u) << "the child should get some work done between kills";
  std::printf("%zu changes over 30 kills\n", changes);
}

// Three writer processes at once take turns under the file lock and see each other's changes;
// killed together mid-work, they leave a sound file with every change that returned.
TEST(Crash, WritersOfSeveralProcessesTakeTurns) {
  testing::ScratchDir dir;
  std::string file = dir.File("shared.mdb");
  WritableMdb::Create(file, ";LANGID=0x0419;CP=1251;COUNTRY=0");
  CreateCrashTable(file);
  std::map<int64_t, bool> present;
  size_t changes = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<Child> children;
    for (int k = 0; k < 3; ++k) children.push_back(Start(file, (round * 3 + k + 1) * 1000000LL));
    // Each has had its turns under the lock when it has reported five changes.
    std::vector<std::string> seen;
    for (Child& c : children) seen.push_back(ReadLines(c, 5));
    for (size_t k = 0; k < children.size(); ++k)
      Apply(Kill(children[k], seen[k]), present, nullptr, &changes);
    SCOPED_TRACE("round " + std::to_string(round));
    testing::ExpectClean(file);
    ExpectRows(file, present);
  }
  EXPECT_GT(changes, 30u);
}

}  // namespace
}  // namespace jet::write
