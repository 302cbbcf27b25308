// The instance locks, held and contested by real processes.
#include "single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>

#include "test_process.h"

namespace singara {
namespace {

using Outcome = InstanceLock::Outcome;

// Turns an outcome into the one character a child process reports back, so that tests compare the
// outcomes of other processes as 'C', 'R' or 'U'.
char Code(Outcome outcome) {
  switch (outcome) {
    case Outcome::kClaimed:
      return 'C';
    case Outcome::kAlreadyRunning:
      return 'R';
    case Outcome::kUnavailable:
      return 'U';
  }
  return '?';
}

// Gives each test a runtime folder of its own, so that its locks meet neither those of programs
// really running nor those of another test. The lock path follows XDG_RUNTIME_DIR, so the variable
// must be set before a test claims anything or starts a holder.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv gives an empty array for an unset variable and for an empty one alike, so whether it
    // was set is kept apart for TearDown.
    had_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
  }
  void TearDown() override {
    if (had_) {
      qputenv("XDG_RUNTIME_DIR", saved_);
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }
  }

  // A process that claims `name` and keeps whatever it got until it is killed.
  static std::unique_ptr<testing::Child> Holder(const QString& name) {
    return std::make_unique<testing::Child>([name] {
      // Static, so that the lock outlives this function: a local one would be destroyed on return,
      // before the parent contests the claim.
      static InstanceLock lock = InstanceLock::Claim(name);
      return Code(lock.outcome());
    });
  }
  static char ClaimElsewhere(const QString& name) { return Holder(name)->report(); }

  QTemporaryDir runtime_;
  QByteArray saved_;
  bool had_ = false;
};

TEST_F(InstanceLockTest, SecondClaimantFindsTheFirstRunning) {
  for (const QString& name : {SearchInstanceName(), DownloaderInstanceName()}) {
    auto first = Holder(name);
    ASSERT_EQ(first->report(), 'C') << name.toStdString();
    EXPECT_EQ(ClaimElsewhere(name), 'R');
    EXPECT_EQ(InstanceLock::Claim(name).outcome(), Outcome::kAlreadyRunning);  // in this process too
  }
}

TEST_F(InstanceLockTest, LockFileInTheRuntimeFolder) {
  EXPECT_EQ(SearchInstanceName(), QStringLiteral("SingaraSearchMutex"));
  EXPECT_EQ(InstanceLock::LockFilePath(SearchInstanceName()),
            runtime_.filePath(QStringLiteral("SingaraSearchMutex.lock")));
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceLock::LockFilePath(DownloaderInstanceName()),
            QStringLiteral("/tmp/SingaraDownloader-%1.lock").arg(::getuid()));
}

TEST_F(InstanceLockTest, NamesAreIndependent) {
  auto search = Holder(SearchInstanceName());
  ASSERT_EQ(search->report(), 'C');
  EXPECT_EQ(ClaimElsewhere(DownloaderInstanceName()), 'C');
}

TEST_F(InstanceLockTest, ReleasedOrKilledHolderLeavesNoStaleLock) {
  {
    InstanceLock lock = InstanceLock::Claim(SearchInstanceName());
    ASSERT_EQ(lock.outcome(), Outcome::kClaimed);
    EXPECT_EQ(ClaimElsewhere(SearchInstanceName()), 'R');
    lock.Release();
    EXPECT_EQ(ClaimElsewhere(SearchInstanceName()), 'C');
  }
  auto holder = Holder(DownloaderInstanceName());
  ASSERT_EQ(holder->report(), 'C');
  holder->Kill();  // SIGKILL: no destructor runs
  // The file outlives its killed holder, so its mere presence must not count as a running
  // instance: the claim below succeeds although the file is there.
  EXPECT_TRUE(QFile::exists(InstanceLock::LockFilePath(DownloaderInstanceName())));
  EXPECT_EQ(InstanceLock::Claim(DownloaderInstanceName()).outcome(), Outcome::kClaimed);
}

// The holder starts a sleep of 60 seconds and is then killed, so the sleeper outlives it. Had the
// sleeper inherited the lock, the claim after the kill would still find it held.
TEST_F(InstanceLockTest, ProgramStartedByTheHolderDoesNotKeepTheLock) {
  const std::string pid_file = runtime_.filePath(QStringLiteral("sleeper.pid")).toStdString();
  auto holder = std::make_unique<testing::Child>([&] {
    static InstanceLock lock = InstanceLock::Claim(SearchInstanceName());
    // The pipe closes in the sleeper when its exec has closed every close-on-exec descriptor.
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0) return 'E';
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_done[1]);
    char byte;
    // The read returns 0 once no write end is open: this process closed its own just above, the
    // sleeper's goes with its exec. Without that close the loop would wait forever.
    while (::read(exec_done[0], &byte, 1) > 0) {
    }
    // The temporary stream is flushed and closed at the end of this statement, so the number is in
    // the file before the outcome is reported.
    std::ofstream(pid_file) << sleeper;
    return Code(lock.outcome());
  });
  ASSERT_EQ(holder->report(), 'C');
  holder->Kill();
  EXPECT_EQ(InstanceLock::Claim(SearchInstanceName()).outcome(), Outcome::kClaimed);
  // Stays 0 when nothing can be read. The check below matters, since kill with 0 or a negative
  // number signals whole groups of processes.
  pid_t sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  if (sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST_F(InstanceLockTest, PlantedLockFileMakesTheLockUnavailable) {
  const QString path = InstanceLock::LockFilePath(SearchInstanceName());
  ASSERT_TRUE(QFile::link(runtime_.filePath(QStringLiteral("elsewhere")), path));
  EXPECT_EQ(InstanceLock::Claim(SearchInstanceName()).outcome(), Outcome::kUnavailable);
  EXPECT_FALSE(QFile::exists(runtime_.filePath(QStringLiteral("elsewhere"))));  // the link was not followed

  if (::geteuid() == 0) {  // a file of another user, which only root can plant here
    const QString other = InstanceLock::LockFilePath(DownloaderInstanceName());
    QFile(other).open(QIODevice::WriteOnly);
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), 65534, 65534), 0);
    EXPECT_EQ(InstanceLock::Claim(DownloaderInstanceName()).outcome(), Outcome::kUnavailable);
  }
}

TEST_F(InstanceLockTest, MovedLockKeepsHoldingIt) {
  InstanceLock lock = InstanceLock::Claim(SearchInstanceName());
  InstanceLock moved = std::move(lock);
  EXPECT_EQ(ClaimElsewhere(SearchInstanceName()), 'R');
  // The new claim is made first, then the assignment gives up the lock held until now.
  moved = InstanceLock::Claim(DownloaderInstanceName());  // releases the search lock
  EXPECT_EQ(ClaimElsewhere(SearchInstanceName()), 'C');
}

}  // namespace
}  // namespace singara
