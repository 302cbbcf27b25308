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

using Outcome = Instance_Lock::Outcome;

char Code(Outcome outcome) {
  switch (outcome) {
    case Outcome::kClaimed:
      return 'C';
    case Outcome::kAlready_Running:
      return 'R';
    case Outcome::kUnavailable:
      return 'U';
  }
  return '?';
}

class InstanceLock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qgetenv("XDG_RUNTIME_DIR");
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
      static Instance_Lock lock = Instance_Lock::Claim(name);
      return Code(lock.outcome());
    });
  }
  static char Claim_Elsewhere(const QString& name) { return Holder(name)->report(); }

  QTemporaryDir runtime_;
  QByteArray saved_;
  bool had_ = false;
};

TEST_F(InstanceLock, SecondClaimantFindsTheFirstRunning) {
  for (const QString& name : {Search_Instance_Name(), Downloader_Instance_Name()}) {
    auto first = Holder(name);
    ASSERT_EQ(first->report(), 'C') << name.toStdString();
    EXPECT_EQ(Claim_Elsewhere(name), 'R');
    EXPECT_EQ(Instance_Lock::Claim(name).outcome(), Outcome::kAlready_Running);  // in this process too
  }
}

TEST_F(InstanceLock, LockFileInTheRuntimeFolder) {
  EXPECT_EQ(Search_Instance_Name(), QStringLiteral("SingaraSearchMutex"));
  EXPECT_EQ(Instance_Lock::Lock_File_Path(Search_Instance_Name()),
            runtime_.filePath(QStringLiteral("SingaraSearchMutex.lock")));
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(Instance_Lock::Lock_File_Path(Downloader_Instance_Name()),
            QStringLiteral("/tmp/SingaraDownloader-%1.lock").arg(::getuid()));
}

TEST_F(InstanceLock, NamesAreIndependent) {
  auto search = Holder(Search_Instance_Name());
  ASSERT_EQ(search->report(), 'C');
  EXPECT_EQ(Claim_Elsewhere(Downloader_Instance_Name()), 'C');
}

TEST_F(InstanceLock, ReleasedOrKilledHolderLeavesNoStaleLock) {
  {
    Instance_Lock lock = Instance_Lock::Claim(Search_Instance_Name());
    ASSERT_EQ(lock.outcome(), Outcome::kClaimed);
    EXPECT_EQ(Claim_Elsewhere(Search_Instance_Name()), 'R');
    lock.Release();
    EXPECT_EQ(Claim_Elsewhere(Search_Instance_Name()), 'C');
  }
  auto holder = Holder(Downloader_Instance_Name());
  ASSERT_EQ(holder->report(), 'C');
  holder->Kill();  // SIGKILL: no destructor runs
  EXPECT_TRUE(QFile::exists(Instance_Lock::Lock_File_Path(Downloader_Instance_Name())));
  EXPECT_EQ(Instance_Lock::Claim(Downloader_Instance_Name()).outcome(), Outcome::kClaimed);
}

TEST_F(InstanceLock, ProgramStartedByTheHolderDoesNotKeepTheLock) {
  const std::string pid_file = runtime_.filePath(QStringLiteral("sleeper.pid")).toStdString();
  auto holder = std::make_unique<testing::Child>([&] {
    static Instance_Lock lock = Instance_Lock::Claim(Search_Instance_Name());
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
    while (::read(exec_done[0], &byte, 1) > 0) {
    }
    std::ofstream(pid_file) << sleeper;
    return Code(lock.outcome());
  });
  ASSERT_EQ(holder->report(), 'C');
  holder->Kill();
  EXPECT_EQ(Instance_Lock::Claim(Search_Instance_Name()).outcome(), Outcome::kClaimed);
  pid_t sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  if (sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST_F(InstanceLock, PlantedLockFileMakesTheLockUnavailable) {
  const QString path = Instance_Lock::Lock_File_Path(Search_Instance_Name());
  ASSERT_TRUE(QFile::link(runtime_.filePath(QStringLiteral("elsewhere")), path));
  EXPECT_EQ(Instance_Lock::Claim(Search_Instance_Name()).outcome(), Outcome::kUnavailable);
  EXPECT_FALSE(QFile::exists(runtime_.filePath(QStringLiteral("elsewhere"))));  // the link was not followed

  if (::geteuid() == 0) {  // a file of another user, which only root can plant here
    const QString other = Instance_Lock::Lock_File_Path(Downloader_Instance_Name());
    QFile(other).open(QIODevice::WriteOnly);
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), 65534, 65534), 0);
    EXPECT_EQ(Instance_Lock::Claim(Downloader_Instance_Name()).outcome(), Outcome::kUnavailable);
  }
}

TEST_F(InstanceLock, MovedLockKeepsHoldingIt) {
  Instance_Lock lock = Instance_Lock::Claim(Search_Instance_Name());
  Instance_Lock moved = std::move(lock);
  EXPECT_EQ(Claim_Elsewhere(Search_Instance_Name()), 'R');
  moved = Instance_Lock::Claim(Downloader_Instance_Name());  // releases the search lock
  EXPECT_EQ(Claim_Elsewhere(Search_Instance_Name()), 'C');
}

}  // namespace
}  // namespace singara
