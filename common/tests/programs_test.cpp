// The programs' start-up, run as real processes from a fresh installation folder: the version
// entry, the installation switch without a display, and the single instance of the search
// program and the downloader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <string>

#include "Module_IniFunc.h"
#include "installation_builder.h"
#include "single_instance.h"
#include "test_process.h"

namespace singara {
namespace {

struct Program {
  const char* file;
  const char* version_key;  // nullptr: the program records no version
};

const Program kPrograms[] = {{"Searching", "Search"}, {"Bar", "Downloader"},  {"Synchro", "Synchro"},
                             {"Export", "Export"},    {"Jukebox", "Jukebox"}, {"Profile", "Profile"},
                             {"Migrator", nullptr}};

// No display of any kind: a program that reaches the GUI toolkit fails to start.
const std::map<std::string, std::optional<std::string>> kNo_Display = {
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};

class Programs : public ::testing::Test {
 protected:
  // Copies the program into the installation folder (a link would not do: the program finds its
  // folder through /proc/self/exe, which resolves links).
  std::string Install(const char* file) const {
    const QString target = dir_.filePath(QString::fromUtf8(file));
    if (!QFile::exists(target)) {
      EXPECT_TRUE(QFile::copy(QStringLiteral(SINGARA_BIN_DIR "/") + QString::fromUtf8(file), target));
    }
    return target.toStdString();
  }
  QString Settings() const { return dir_.filePath(QStringLiteral("Singara.ini")); }
  // Gives the folder an installation whose one site does not answer, and a direct connection.
  void Make_Installation() const {
    setup::SetupRequest request;
    request.folder = dir_.path();
    request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
    request.servers = {{1, QStringLiteral("Сайт"), QStringLiteral("http://127.0.0.1:9/"), true}};
    EXPECT_TRUE(setup::BuildInstallation(request).ok);
    Write_Setting(Settings(), QStringLiteral("Proxy"), QStringLiteral("ConnectionType"),
                  QStringLiteral("Direct"));
  }
  // Starts `program` and waits until `done` holds (checked every 20 ms, for at most a minute) or
  // the program ends by itself; a program still running is then ended by SIGTERM (SIGKILL when
  // it does not end within ten seconds). How it ended, and whether `done` was seen.
  template <typename Done>
  testing::Exit Run_Until(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env, Done done,
                          bool* seen) {
    const pid_t pid = testing::Start(program, args, env);
    *seen = false;
    int status = 0;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
      if ((*seen = done())) break;
      if (::waitpid(pid, &status, WNOHANG) == pid) {  // ended by itself
        *seen = done();
        return testing::Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
      }
      QThread::msleep(20);
    }
    ::kill(pid, SIGTERM);
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return testing::Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
    }
    ::kill(pid, SIGKILL);
    return testing::Wait_For(pid);
  }
  // Runs `program` until it holds the instance lock `lock` (in this test's runtime folder).
  testing::Exit Run_Until_Holding(const std::string& program, const QString& lock,
                                  const std::map<std::string, std::optional<std::string>>& env, bool* held) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    const testing::Exit exit = Run_Until(
        program, {}, env,
        [&] { return InstanceLock::Claim(lock).outcome() == InstanceLock::Outcome::kAlreadyRunning; }, held);
    qputenv("XDG_RUNTIME_DIR", saved);
    return exit;
  }
  QString Version_Of(const char* key) const {
    return Read_Setting(Settings(), QStringLiteral("Versions"), QString::fromUtf8(key),
                        QStringLiteral("<none>"));
  }
  // Environment of a program: no display, and a runtime folder of this test's own.
  std::map<std::string, std::optional<std::string>> Env(const char* qpa = nullptr) const {
    auto env = kNo_Display;
    env["XDG_RUNTIME_DIR"] = runtime_.path().toStdString();
    if (qpa != nullptr) env["QT_QPA_PLATFORM"] = qpa;
    return env;
  }

  QTemporaryDir dir_;
  QTemporaryDir runtime_;
};

TEST_F(Programs, VersionTextIsThreeNumbers) {
  const QStringList parts = Version_Text().split(QLatin1Char('.'));
  ASSERT_EQ(parts.size(), 3);
  for (const QString& part : parts) {
    bool ok = false;
    EXPECT_EQ(QString::number(part.toInt(&ok)), part);
    EXPECT_TRUE(ok);
  }
}

TEST_F(Programs, RegistrationSwitchRecordsTheVersionAndEndsWithoutDisplay) {
  const std::vector<std::vector<std::string>> forms = {{"reg"}, {"  Reg  "}, {"", "REG", ""}};
  for (const Program& p : kPrograms) {
    if (p.version_key == nullptr) continue;
    const std::string program = Install(p.file);
    for (const auto& args : forms) {
      Write_Setting(Settings(), QStringLiteral("Versions"), QString::fromUtf8(p.version_key),
                    QStringLiteral("0.0.0"));
      const testing::Exit exit = testing::Run(program, args, Env());
      EXPECT_TRUE(exit.Normal_Zero())
          << p.file << " '" << args[0] << "' ended " << exit.exited << "/" << exit.code;
      EXPECT_EQ(Version_Of(p.version_key), Version_Text()) << p.file;
    }
  }
  // Nothing but the settings file (and its writers' lock) appears beside the programs.
  QStringList entries = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
  for (const Program& p : kPrograms) entries.removeAll(QString::fromUtf8(p.file));
  entries.sort();
  EXPECT_EQ(entries, (QStringList{QStringLiteral("Singara.ini"), QStringLiteral("Singara.ini.lock")}));
}

// An ordinary start records the version before anything else; the program then runs on (a window,
// a message about the missing base) until it is closed, or ends by itself.
TEST_F(Programs, OrdinaryStartRecordsTheVersionFirst) {
  Make_Installation();
  for (const Program& p : kPrograms) {
    if (p.version_key == nullptr) continue;
    Write_Setting(Settings(), QStringLiteral("Versions"), QString::fromUtf8(p.version_key),
                  QStringLiteral("0.0.0"));
    bool recorded = false;
    const testing::Exit exit = Run_Until(
        Install(p.file), {"/U:3"}, Env("offscreen"),
        [&] { return Version_Of(p.version_key) == Version_Text(); }, &recorded);
    EXPECT_TRUE(recorded) << p.file;
    EXPECT_TRUE(exit.exited || exit.code == SIGTERM) << p.file << " ended by signal " << exit.code;
  }
}

TEST_F(Programs, ProfileEndsOnAnEmptyCommandLineWithoutDisplay) {
  const testing::Exit exit = testing::Run(Install("Profile"), {}, Env());
  EXPECT_TRUE(exit.Normal_Zero());
  EXPECT_EQ(Version_Of("Profile"), Version_Text());
}

// While another instance holds the lock, a new one ends silently, before the GUI toolkit — so
// it ends normally even with no display — and still rewrites its version entry. Without a holder
// the same start reaches the toolkit and fails for want of a display, which shows the lock, not
// some other path, ended the program.
TEST_F(Programs, SecondInstanceEndsAtOnceAndAKilledFirstLeavesNoLock) {
  const struct {
    const char* file;
    const char* key;
    QString lock;
  } cases[] = {{"Searching", "Search", SearchInstanceName()},
               {"Bar", "Downloader", DownloaderInstanceName()}};
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
  for (const auto& c : cases) {
    const std::string program = Install(c.file);
    auto first = std::make_unique<testing::Child>([&c] {
      static InstanceLock lock = InstanceLock::Claim(c.lock);
      return lock.outcome() == InstanceLock::Outcome::kClaimed ? 'C' : 'X';
    });
    ASSERT_EQ(first->report(), 'C') << c.file;

    Write_Setting(Settings(), QStringLiteral("Versions"), QString::fromUtf8(c.key), QStringLiteral("0.0.0"));
    EXPECT_TRUE(testing::Run(program, {}, Env()).Normal_Zero()) << c.file;
    EXPECT_EQ(Version_Of(c.key), Version_Text()) << c.file;

    first->Kill();
    EXPECT_FALSE(testing::Run(program, {}, Env()).Normal_Zero()) << c.file << ": stale lock";
    if (std::string(c.file) == "Bar") Make_Installation();
    bool held = false;
    Run_Until_Holding(program, c.lock, Env("offscreen"), &held);
    EXPECT_TRUE(held) << c.file;
  }
  qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace singara
