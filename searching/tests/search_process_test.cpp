// The program Searching as a process, copied into real installations: the installation switch,
// one instance, a maximized window opening maximized again, and the ends before the window (no
// followed server, no base). The program is closed by SIGTERM, which closes it as its close box
// does (and closes any message box it shows).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "Module_IniFunc.h"
#include "search_fixture.h"
#include "single_instance.h"
#include "test_process.h"

namespace singara {
namespace {

using testing::SearchInstallation;

class SearchProcess : public ::testing::Test {
 protected:
  SearchProcess() {
    // A lock folder of our own: the program's single-instance lock lives there.
    env_ = {{"QT_QPA_PLATFORM", std::string("offscreen")},
            {"XDG_RUNTIME_DIR", runtime_.path().toStdString()}};
  }

  QString Ini() const { return installation_.folder() + QStringLiteral("/Singara.ini"); }
  QString State() const {
    return Read_Setting(Ini(), QStringLiteral("General"), QStringLiteral("SearchWindowState"),
                        QStringLiteral("none"));
  }

  // Starts Searching; returns its pid.
  pid_t Start(const std::vector<std::string>& args = {}) {
    Write_Setting(Ini(), QStringLiteral("Versions"), QStringLiteral("Search"), QString());
    const std::string program = (installation_.folder() + QStringLiteral("/Searching")).toStdString();
    std::vector<std::string> env = testing::Environment_With(env_);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
  }

  // Waits until the program has written its version entry (its SIGTERM handler is in place by
  // then), then asks it to close and waits for its end.
  testing::Exit Close(pid_t pid) {
    QElapsedTimer clock;
    clock.start();
    while (Read_Setting(Ini(), QStringLiteral("Versions"), QStringLiteral("Search"), QString()).isEmpty() &&
           clock.elapsed() < 60000)
      QThread::msleep(20);
    ::kill(pid, SIGTERM);
    return testing::Wait_For(pid);
  }

  QTemporaryDir runtime_;
  SearchInstallation installation_;
  std::map<std::string, std::optional<std::string>> env_;
};

TEST_F(SearchProcess, InstallationSwitchRecordsTheVersionAndEndsBeforeAnyWindow) {
  env_.erase("QT_QPA_PLATFORM");
  env_["DISPLAY"] = std::nullopt;
  env_["WAYLAND_DISPLAY"] = std::nullopt;
  const testing::Exit exit = testing::Wait_For(Start({"  Reg  "}));
  EXPECT_TRUE(exit.Normal_Zero());
  EXPECT_EQ(Read_Setting(Ini(), QStringLiteral("Versions"), QStringLiteral("Search"), QString()),
            Version_Text());
  EXPECT_EQ(State(), QStringLiteral("none"));
}

TEST_F(SearchProcess, MaximizedWindowOpensMaximizedNextTime) {
  Write_Setting(Ini(), QStringLiteral("General"), QStringLiteral("SearchWindowState"), QStringLiteral("2x"));
  EXPECT_TRUE(Close(Start()).Normal_Zero());
  EXPECT_EQ(State(), QStringLiteral("2"));
  EXPECT_TRUE(Close(Start()).Normal_Zero());
  EXPECT_EQ(State(), QStringLiteral("2"));
  Write_Setting(Ini(), QStringLiteral("General"), QStringLiteral("SearchWindowState"), QStringLiteral("7"));
  EXPECT_TRUE(Close(Start()).Normal_Zero());
  EXPECT_EQ(State(), QStringLiteral("0"));
}

TEST_F(SearchProcess, SecondInstanceEndsSilentlyWhileTheFirstRuns) {
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1), 0);
  testing::Child holder([] {
    static InstanceLock lock = InstanceLock::Claim(SearchInstanceName());
    return lock.outcome() == InstanceLock::Outcome::kClaimed ? 'y' : 'n';
  });
  ASSERT_EQ(holder.report(), 'y');
  const testing::Exit exit = testing::Wait_For(Start());
  EXPECT_TRUE(exit.Normal_Zero());
  EXPECT_EQ(State(), QStringLiteral("none"));  // it never opened its window
  holder.Kill();
  EXPECT_TRUE(Close(Start()).Normal_Zero());
  EXPECT_EQ(State(), QStringLiteral("0"));
}

TEST_F(SearchProcess, NoFollowedServerOrNoBaseEndsBeforeTheWindow) {
  ASSERT_EQ(setup::SetServerFollowed(installation_.folder(), 1, false), true);
  EXPECT_TRUE(Close(Start()).Normal_Zero());
  EXPECT_EQ(State(), QStringLiteral("none"));
  ASSERT_TRUE(QFile::remove(installation_.folder() + QStringLiteral("/SingaraBase.mdb")));
  const testing::Exit exit = Close(Start());
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(State(), QStringLiteral("none"));
}

}  // namespace
}  // namespace singara
