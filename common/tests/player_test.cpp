// Starting the player as a real process: a stand-in player in Player/ writes the arguments it got
// and its working folder to a file, which the test reads back.
#include "player.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "scripted_prompt.h"

namespace singara {
namespace {

// Writes each argument, then the working folder, each ended by a NUL, into Player/args (renamed
// into place so a reader never sees half of it).
const char kFakePlayer[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/args\"\n"
    "{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '%s\\0' \"$(pwd)\"; } > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

class PlayerLaunch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("Player"))); }
  QString folder() const { return dir_.path(); }
  void InstallFakePlayer() {
    QFile f(PlayerPath(folder()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kFakePlayer);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // What the player recorded; empty when it did not run within a generous wait.
  QStringList Recorded() {
    QFile f(dir_.filePath(QStringLiteral("Player/args")));
    for (int i = 0; i < 600 && !f.exists(); ++i) QThread::msleep(50);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList parts = QString::fromUtf8(f.readAll()).split(QChar(0));
    parts.removeLast();  // after the last NUL
    f.close();
    f.remove();
    return parts;
  }

  QTemporaryDir dir_;
  Scripted_Prompt prompt_;
};

TEST_F(PlayerLaunch, NamesAndSwitchesReachThePlayerAsSeparateArguments) {
  InstallFakePlayer();
  const struct {
    QString karaoke;
    QString switches;
    QStringList expected_switches;
  } cases[] = {
      {QStringLiteral("Песня.kar"), QString(), {}},
      {QStringLiteral("It's \"$HOME\" `id`; x & y | z $(touch pwned).kar"),
       QStringLiteral("/U:3 /S:125 /T:0 /O:0 /M:on /V:100 /R:0 /I:0"),
       {QStringLiteral("/U:3"), QStringLiteral("/S:125"), QStringLiteral("/T:0"), QStringLiteral("/O:0"),
        QStringLiteral("/M:on"), QStringLiteral("/V:100"), QStringLiteral("/R:0"), QStringLiteral("/I:0")}},
      {QStringLiteral("  два  пробела .kar"),
       QStringLiteral("/U:0 /S:125 "),  // the unknown user's form
       {QStringLiteral("/U:0"), QStringLiteral("/S:125")}},
      {QStringLiteral("Прощай...kar"), QStringLiteral("/T:-2"), {QStringLiteral("/T:-2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.karaoke.toStdString());
    ASSERT_TRUE(Start_Player(c.karaoke, c.switches, prompt_, folder()));
    QStringList expected{folder() + QStringLiteral("/Karaoke/") + c.karaoke};
    expected += c.expected_switches;
    expected += QDir(dir_.filePath(QStringLiteral("Player"))).canonicalPath();
    EXPECT_EQ(Recorded(), expected);
  }
  EXPECT_TRUE(prompt_.asked().empty());
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("Player/pwned"))));
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("pwned"))));
}

TEST_F(PlayerLaunch, PlayerThatCannotStartIsNamedInAMessage) {
  const auto check = [this](const char* what) {
    prompt_.Answer(PromptAnswer::kOk);
    EXPECT_FALSE(Start_Player(QStringLiteral("a.kar"), QString(), prompt_, folder())) << what;
    ASSERT_FALSE(prompt_.asked().empty()) << what;
    EXPECT_EQ(prompt_.asked().back().icon, PromptIcon::kCritical);
    EXPECT_TRUE(prompt_.asked().back().text.contains(PlayerPath(folder()))) << what;
  };
  check("missing");
  QFile f(PlayerPath(folder()));  // present but not executable
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(kFakePlayer);
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  check("not executable");
}

TEST_F(PlayerLaunch, StoredNameThatWouldLeaveTheKaraokeFolderIsRefused) {
  InstallFakePlayer();
  for (const char* name : {"../Player/Playdeck", "a/b.kar", "..", "", "x\\..\\..\\y"}) {
    prompt_.Answer(PromptAnswer::kOk);
    EXPECT_FALSE(Start_Player(QString::fromUtf8(name), QString(), prompt_, folder())) << name;
  }
  EXPECT_EQ(prompt_.asked().size(), 5u);
  QThread::msleep(200);
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("Player/args"))));
}

}  // namespace
}  // namespace singara
