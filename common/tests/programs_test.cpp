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
  // The downloader runs until it is closed: it is given an installation whose one site does not
  // answer, started, and ended by SIGTERM once it holds its instance lock (it then exits keeping
  // its tasks). Its exit, and the lock it held.
  testing::Exit Run_Downloader(const std::map<std::string, std::optional<std::string>>& env, bool* held) {
    setup::Setup_Request request;
    request.folder = dir_.path();
    request.programs_folder = QStringLiteral(SINGARA_BIN_DIR);
    request.servers = {{1, QStringLiteral("Сайт"), QStringLiteral("http://127.0.0.1:9/"), true}};
    EXPECT_TRUE(setup::Build_Installation(request).ok);
    Write_Setting(Settings(), QStringLiteral("Proxy"), QStringLiteral("ConnectionType"), QStringLiteral("Direct"));
    const pid_t pid = testing::Start(Install("Bar"), {}, env);
    *held = false;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    for (QDeadlineTimer deadline(60000); !*held && !deadline.hasExpired();) {
      *held = Instance_Lock::Claim(Downloader_Instance_Name()).outcome() == Instance_Lock::Outcome::kAlready_Running;
      int status = 0;
      if (!*held && ::waitpid(pid, &status, WNOHANG) == pid) {  // ended by itself
        qputenv("XDG_RUNTIME_DIR", saved);
        return testing::Exit{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
      }
      if (!*held) QThread::msleep(20);
    }
    qputenv("XDG_RUNTIME_DIR", saved);
    ::kill(pid, SIGTERM);
    return testing::Wait_For(pid);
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

TEST_F(Programs, OrdinaryStartRecordsTheVersionAndRuns) {
  for (const Program& p : kPrograms) {
    // The quick start opens the song base at load and reports one it cannot open in a message box;
    // jukebox_test starts it over a real installation.
    // The downloader goes last: it is given an installation, which the others do not expect.
    // The synchronization program runs until its "Выход"; synchro's tests start it.
    if (std::string(p.file) == "Jukebox" || std::string(p.file) == "Bar" || std::string(p.file) == "Synchro")
      continue;
    const std::string program = Install(p.file);
    const testing::Exit exit = testing::Run(program, {"/U:3"}, Env("offscreen"));
    EXPECT_TRUE(exit.Normal_Zero()) << p.file;
    if (p.version_key != nullptr) {
      EXPECT_EQ(Version_Of(p.version_key), Version_Text()) << p.file;
    }
  }
  bool held = false;
  EXPECT_TRUE(Run_Downloader(Env("offscreen"), &held).Normal_Zero()) << "Bar";
  EXPECT_TRUE(held) << "Bar";
  EXPECT_EQ(Version_Of("Downloader"), Version_Text());
}

TEST_F(Programs, OldBaseConversionRecordsNothing) {
  const testing::Exit exit = testing::Run(Install("Migrator"), {"reg"}, Env("offscreen"));
  EXPECT_TRUE(exit.Normal_Zero());
  EXPECT_FALSE(QFile::exists(Settings()));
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
  } cases[] = {{"Searching", "Search", Search_Instance_Name()},
               {"Bar", "Downloader", Downloader_Instance_Name()}};
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
  for (const auto& c : cases) {
    const std::string program = Install(c.file);
    auto first = std::make_unique<testing::Child>([&c] {
      static Instance_Lock lock = Instance_Lock::Claim(c.lock);
      return lock.outcome() == Instance_Lock::Outcome::kClaimed ? 'C' : 'X';
    });
    ASSERT_EQ(first->report(), 'C') << c.file;

    Write_Setting(Settings(), QStringLiteral("Versions"), QString::fromUtf8(c.key), QStringLiteral("0.0.0"));
    EXPECT_TRUE(testing::Run(program, {}, Env()).Normal_Zero()) << c.file;
    EXPECT_EQ(Version_Of(c.key), Version_Text()) << c.file;

    first->Kill();
    EXPECT_FALSE(testing::Run(program, {}, Env()).Normal_Zero()) << c.file << ": stale lock";
    if (std::string(c.file) == "Bar") {
      bool held = false;
      EXPECT_TRUE(Run_Downloader(Env("offscreen"), &held).Normal_Zero()) << c.file;
      EXPECT_TRUE(held) << c.file;
    } else {
      EXPECT_TRUE(testing::Run(program, {}, Env("offscreen")).Normal_Zero()) << c.file;
    }
  }
  qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace singara
