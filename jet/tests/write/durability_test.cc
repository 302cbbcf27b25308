// The rollback journal and the pager: a commit lands whole or not at all, whatever write fails
// and wherever the machine stops.
#include <gtest/gtest.h>

#include "jet/status.h"
#include "write/fault_env.h"
#include "write/journal.h"
#include "write/pager.h"

namespace jet::write {
namespace {

constexpr uint32_t kPage = 512;
const std::string kDb = "/db/test.mdb";

std::string Pages(std::initializer_list<char> fills) {
  std::string s;
  for (char c : fills) s.append(kPage, c);
  return s;
}

// The transaction every case runs: changes pages 1 and 3, appends two pages.
void ChangeSome(Pager& pager) {
  pager.Begin();
  pager.Mutable(1)[0] = std::byte{'X'};
  pager.Mutable(3)[kPage - 1] = std::byte{'Y'};
  pager.Mutable(pager.Append())[0] = std::byte{'N'};
  pager.Mutable(pager.Append())[7] = std::byte{'M'};
  pager.Commit();
}

std::string Expected() {
  std::string s = Pages({'a', 'b', 'c', 'd', '\0', '\0'});
  s[kPage] = 'X';
  s[4 * kPage - 1] = 'Y';
  s[4 * kPage] = 'N';
  s[5 * kPage + 7] = 'M';
  return s;
}

// After an interruption the file, once recovered, is either the old state or the new one.
std::string Recovered(FaultEnv& env) {
  RecoverHotJournal(env, kDb);
  return env.Contents(kDb);
}

TEST(Pager, CommitWritesAllAndEmptiesTheJournal) {
  FaultEnv env;
  env.SetContents(kDb, Pages({'a', 'b', 'c', 'd'}));
  Pager pager(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
  ChangeSome(pager);
  EXPECT_EQ(env.Contents(kDb), Expected());
  EXPECT_FALSE(JournalIsHot(*env.Open(JournalPath(kDb), OpenMode::kRead)))
      << "the commit point blanks the header";
  env.Crash();  // everything was synced
  EXPECT_EQ(Recovered(env), Expected());
}

TEST(Pager, RollbackForgetsChangesAndAppends) {
  FaultEnv env;
  env.SetContents(kDb, Pages({'a', 'b'}));
  Pager pager(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
  pager.Begin();
  pager.Mutable(1)[0] = std::byte{'Z'};
  pager.Append();
  pager.Rollback();
  EXPECT_EQ(pager.page_count(), 2u);
  EXPECT_EQ(static_cast<char>(pager.Read(1)[0]), 'b');
  EXPECT_EQ(env.Contents(kDb), Pages({'a', 'b'}));
}

// Every write of the commit fails in turn: Commit throws and the file is the old one, both as the
// process sees it at once and after a power cut.
TEST(Pager, FailedWriteLeavesTheOldFile) {
  const std::string old = Pages({'a', 'b', 'c', 'd'});
  for (int n = 1;; ++n) {
    FaultEnv env;
    env.SetContents(kDb, old);
    Pager pager(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
    env.FailWriteAfter(n);
    try {
      ChangeSome(pager);
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3043);
      EXPECT_EQ(Recovered(env), old) << "write " << n;
      env.Crash();
      EXPECT_EQ(Recovered(env), old) << "write " << n << " then a crash";
      // The pager stays usable: the next commit lands.
      ChangeSome(pager);
      EXPECT_EQ(env.Contents(kDb), Expected());
      continue;
    }
    EXPECT_EQ(env.Contents(kDb), Expected());
    EXPECT_GE(n, 3) << "a commit makes a journal write and page writes";
    break;
  }
}

// The machine stops at each write, sync or truncate of the commit: after the restart the file is
// whole, old or new, and new whenever Commit returned.
TEST(Pager, PowerCutAtAnyStepLeavesOldOrNew) {
  const std::string old = Pages({'a', 'b', 'c', 'd'});
  for (int n = 1;; ++n) {
    FaultEnv env;
    env.SetContents(kDb, old);
    Pager pager(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
    env.DieAfterOps(n);
    bool returned = true;
    try {
      ChangeSome(pager);
    } catch (const Error&) {
      returned = false;
    }
    bool died = env.dead();
    env.Crash();
    std::string after = Recovered(env);
    if (returned) {
      EXPECT_EQ(after, Expected()) << "op " << n;
    } else {
      EXPECT_TRUE(after == old || after == Expected()) << "op " << n;
    }
    if (!died) break;
  }
}

// A full disk while the file grows: the commit fails with 3035 and the file is as it was.
TEST(Pager, FullDiskLeavesTheOldFile) {
  const std::string old = Pages({'a', 'b', 'c', 'd'});
  for (int64_t room : {int64_t{0}, int64_t{100}, int64_t{kPage} + 40, 3 * int64_t{kPage}}) {
    FaultEnv env;
    env.SetContents(kDb, old);
    Pager pager(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
    env.SetFreeSpace(room);
    try {
      ChangeSome(pager);
      ADD_FAILURE() << "room " << room << ": the commit needs more";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3035) << "room " << room;
    }
    EXPECT_EQ(Recovered(env), old) << "room " << room;
    env.Crash();
    EXPECT_EQ(Recovered(env), old) << "room " << room << " then a crash";
  }
}

TEST(Journal, TornJournalIsIgnored) {
  FaultEnv env;
  const std::string old = Pages({'a', 'b'});
  env.SetContents(kDb, old);
  std::map<uint32_t, JournalPage> pages;
  pages[1].original = Bytes(kPage, std::byte{'b'});
  pages[1].new_hash = 42;
  std::string image = std::string(kJournalCounterSize, '\0') + BuildJournal(kPage, 2 * kPage, 7, pages);
  // A journal whose header never made it: nothing was overwritten under it.
  env.SetContents(JournalPath(kDb), image.substr(0, 28));
  EXPECT_EQ(Recovered(env), old);
  // A torn record at its end: the journal never reached the disk whole, so neither did the commit.
  env.SetContents(JournalPath(kDb), image.substr(0, image.size() - 1));
  EXPECT_EQ(Recovered(env), old);
  EXPECT_FALSE(JournalIsHot(*env.Open(JournalPath(kDb), OpenMode::kRead)));
}

// A hot journal is tied to the state of the file it was made for: it is played back only when
// every page it names holds its old or its new bytes and the file grew only by the pages the
// commit appends. Otherwise (an older copy put back, another file of that name) the open is
// refused with 3049 naming both files, and neither file changes.
TEST(Journal, PlaysBackOnlyIntoItsOwnFile) {
  const std::string old = Pages({'a', 'b', 'c', 'd'});
  std::string partial = old;  // page 1 written, page 3 not, one appended page written
  partial[kPage] = 'X';
  partial += std::string(kPage, 'N');
  std::map<uint32_t, JournalPage> pages;
  std::string changed = Pages({'b'});
  changed[0] = 'X';
  pages[1] = {Bytes(kPage, std::byte{'b'}), PageHash(std::as_bytes(std::span(changed)))};
  std::string changed3 = Pages({'d'});
  changed3[kPage - 1] = 'Y';
  pages[3] = {Bytes(kPage, std::byte{'d'}), PageHash(std::as_bytes(std::span(changed3)))};
  const std::string appended = Pages({'N'});
  pages[4] = {{}, PageHash(std::as_bytes(std::span(appended)))};
  const std::string journal =
      std::string(kJournalCounterSize, '\0') + BuildJournal(kPage, 4 * kPage, 7, pages);
  std::string complete = partial;
  complete[4 * kPage - 1] = 'Y';
  std::string yesterday = old;  // an older copy: page 1 held other bytes then
  yesterday[kPage + 9] = 'o';
  std::string torn = partial;
  torn.replace(3 * kPage, kPage / 2, kPage / 2, 'Y');

  struct Case {
    const char* what;
    std::string db, journal;
    std::string after;  // empty: refused
  } cases[] = {
      {"a commit cut short is rolled back", partial, journal, old},
      {"a commit that landed whole stays", complete, journal, complete},
      {"appended pages not yet written", old, journal, old},
      {"a journal promising a record it lacks (40 bytes)", old,
       std::string(kJournalCounterSize, '\0') + BuildJournal(kPage, 0, 7, pages).substr(0, 32), ""},
      {"an older copy of the file put back", yesterday, journal, ""},
      {"a page half written", torn, journal, ""},
      {"the file is shorter than before the commit", old.substr(0, 3 * kPage), journal, ""},
      {"the file holds pages the commit did not append", partial + Pages({'z'}), journal, ""},
      {"an empty file", "", journal, ""},
  };
  for (const Case& c : cases) {
    FaultEnv env;
    env.SetContents(kDb, c.db);
    env.SetContents(JournalPath(kDb), c.journal);
    if (!c.after.empty()) {
      EXPECT_EQ(Recovered(env), c.after) << c.what;
      EXPECT_FALSE(JournalIsHot(*env.Open(JournalPath(kDb), OpenMode::kRead))) << c.what;
      continue;
    }
    try {
      RecoverHotJournal(env, kDb);
      ADD_FAILURE() << c.what << ": played back";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 3049) << c.what;
      EXPECT_NE(std::string(e.what()).find(kDb + "'"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(JournalPath(kDb)), std::string::npos) << e.what();
    }
    EXPECT_EQ(env.Contents(kDb), c.db) << c.what << ": the file changed";
    EXPECT_EQ(env.Contents(JournalPath(kDb)), c.journal) << c.what << ": the journal changed";
    // A writer refuses the same way.
    EXPECT_THROW(Pager(&env, env.Open(kDb, OpenMode::kReadWrite), kPage), Error) << c.what;
    EXPECT_EQ(env.Contents(kDb), c.db) << c.what;
  }
}

}  // namespace
}  // namespace jet::write

namespace jet::write {
namespace {

// Two writers of one file: each sees the other's commit, never a stale cached page.
TEST(Pager, ChangeCounterDropsStaleCaches) {
  FaultEnv env;
  env.SetContents(kDb, Pages({'a', 'b'}));
  Pager first(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
  Pager second(&env, env.Open(kDb, OpenMode::kReadWrite), kPage);
  first.Begin();
  first.Rollback();
  EXPECT_EQ(static_cast<char>(second.Read(1)[0]), 'b');
  EXPECT_TRUE(first.Begin()) << "nothing changed since the last look";
  first.Mutable(1)[0] = std::byte{'1'};
  first.Commit();
  EXPECT_EQ(static_cast<char>(second.Read(1)[0]), 'b');  // not locked: the old cached state
  EXPECT_FALSE(second.Begin());
  EXPECT_EQ(static_cast<char>(second.Read(1)[0]), '1');
  second.Rollback();
}

}  // namespace
}  // namespace jet::write
