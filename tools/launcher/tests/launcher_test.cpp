// The launcher over real installations: HOME and XDG_CONFIG_HOME point into a scratch folder, the
// package's programs are the build's.
#include "launcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "Module_IniFunc.h"
#include "scripted_prompt.h"

namespace singara::launcher {
namespace {

// The build's output folder, fixed at compile time: it plays the package's program folder and is
// also where singara-launch itself is started from.
const QString kPackage = QStringLiteral(SINGARA_BIN_DIR);

// Gives each test a fresh home folder, so no stored folder or installation carries over from one
// test to the next.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // Both variables must be set before the launcher looks up a path. Child processes inherit
    // them, so the singara-launch started below sees the same scratch home.
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + QStringLiteral("/config")));
  }
  QString Folder() const { return home_.path() + QStringLiteral("/Singara"); }

  QTemporaryDir home_;
};

TEST(LauncherPrograms, OnlyTheSuitesProgramsStart) {
  for (const char* name : {"Searching", "Bar", "Synchro", "Export", "Jukebox", "Player/Playdeck"})
    EXPECT_TRUE(IsProgram(QString::fromUtf8(name))) << name;
  // The names are compared whole, not resolved as paths: "Player/../Jukebox" would lead to a
  // permitted program and is still refused, as is "jukebox " with its small letter and trailing
  // space.
  for (const char* name :
       {"", "..", "../Jukebox", "/bin/sh", "singara-setup", "Player/../Jukebox", "jukebox ", "Secrets.ini"})
    EXPECT_FALSE(IsProgram(QString::fromUtf8(name))) << name;
}

TEST_F(Launcher, FirstStartOffersAFolderAndMakesNothingWhenDeclined) {
  Scripted_Prompt prompt;
  prompt.Answer(Prompt_Answer::kNo);
  EXPECT_FALSE(PrepareInstallation(prompt, kPackage));
  ASSERT_EQ(prompt.asked().size(), 1u);
  EXPECT_TRUE(prompt.asked()[0].text.contains(Folder())) << prompt.asked()[0].text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Folder()));
  // No settings file either, so a refusal leaves no trace in the user's configuration.
  EXPECT_FALSE(QFileInfo::exists(SettingsPath()));
}

TEST_F(Launcher, MadeFolderIsRememberedAndItsProgramsKeptUpToDate) {
  Scripted_Prompt prompt;
  prompt.Answer(Prompt_Answer::kYes);
  const auto made = PrepareInstallation(prompt, kPackage);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, Folder());
  EXPECT_TRUE(QFileInfo(Folder() + QStringLiteral("/SingaraBase.mdb")).isFile());
  EXPECT_TRUE(QFileInfo(Folder() + QStringLiteral("/Jukebox")).isExecutable());
  EXPECT_EQ(Read_Setting(SettingsPath(), QStringLiteral("Installation"), QStringLiteral("Folder"), {}),
            Folder());

  // The next start asks nothing; an outdated program is replaced, the user's settings stay.
  Write_Setting(Folder() + QStringLiteral("/Singara.ini"), QStringLiteral("General"), QStringLiteral("Mine"),
                QStringLiteral("kept"));
  QFile outdated(Folder() + QStringLiteral("/Jukebox"));
  // Truncating in place keeps the file's mode, so the stale program differs from the package's in
  // content alone.
  ASSERT_TRUE(outdated.open(QIODevice::WriteOnly | QIODevice::Truncate));
  outdated.write("old");
  outdated.close();
  Scripted_Prompt silent;
  EXPECT_EQ(PrepareInstallation(silent, kPackage), Folder());
  EXPECT_TRUE(silent.asked().empty());
  // The stale file held 3 bytes; a size above 1000 shows that a real program is back without tying
  // the test to its exact size.
  EXPECT_GT(QFileInfo(Folder() + QStringLiteral("/Jukebox")).size(), 1000);
  EXPECT_EQ(Read_Setting(Folder() + QStringLiteral("/Singara.ini"), QStringLiteral("General"),
                         QStringLiteral("Mine"), {}),
            QStringLiteral("kept"));
}

TEST_F(Launcher, ProcessHandsOverToTheProgramOfTheUsersFolder) {
  Scripted_Prompt prompt;
  prompt.Answer(Prompt_Answer::kYes);
  // The installation is made in this process first, so the launched one finds a stored folder and
  // has no question to show.
  ASSERT_TRUE(PrepareInstallation(prompt, kPackage));

  QProcess launch;
  launch.start(kPackage + QStringLiteral("/singara-launch"),
               {QStringLiteral("Jukebox"), QStringLiteral("REG")});
  ASSERT_TRUE(launch.waitForFinished(60000));
  // execv keeps the process, so this exit code is the one of Jukebox itself, not of the launcher.
  EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
  // The program ran from the user's folder: its version went into that folder's settings.
  EXPECT_FALSE(Read_Setting(Folder() + QStringLiteral("/Singara.ini"), QStringLiteral("Versions"),
                            QStringLiteral("Jukebox"), {})
                   .isEmpty());

  QProcess refused;
  refused.start(kPackage + QStringLiteral("/singara-launch"), {QStringLiteral("../Jukebox")});
  ASSERT_TRUE(refused.waitForFinished(60000));
  // The name is checked before the launcher creates its QApplication or looks for a folder, so
  // this run ends with the usage status.
  EXPECT_EQ(refused.exitCode(), 2);
}

}  // namespace
}  // namespace singara::launcher
