// The windows of Synchro on Qt's offscreen platform, driven by keys: the window graph, the
// captions, and the steps run from their windows over real installations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "Module_IniFunc.h"
#include "Synchro_Windows.h"
#include "number_text.h"
#include "scripted_prompt.h"
#include "synchro_fixture.h"
#include "test_process.h"

namespace singara::testing {
namespace {

// findChild searches the whole tree of children and gives null when no push button has that object
// name.
QPushButton* Button(QWidget* w, const char* name) {
  return w->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Presses the button by keys: Tab to it is what a user does; Space presses the focused button.
void Press(QWidget* w, const char* name) {
  QPushButton* b = Button(w, name);
  // A fatal assertion returns from Press only, and the calling test goes on. In the graph test the
  // window then stays the same, so its own check of the current window stops it.
  ASSERT_TRUE(b) << name;
  b->setFocus();
  QTest::keyClick(b, Qt::Key_Space);
}

// Members are destroyed in reverse order, so the navigator goes first, while the installation,
// volumes and prompts it was built with still exist.
struct Windows : ::testing::Test {
  // Sample songs are needed because the choice dialog's test un-checks the first item of the list.
  Installation inst{true};
  Volumes volumes;
  Scripted_Prompt scripted;
  TitledPrompt prompt{scripted};
  std::unique_ptr<SynchroNavigator> nav;
  void SetUp() override {
    // ADD_FAILURE is not fatal: whatever the scripted prompt reports here fails the test but lets
    // it run on.
    scripted.SetUnexpectedHandler([](const std::string& what) { ADD_FAILURE() << what; });
    nav = std::make_unique<SynchroNavigator>(inst.folder(), volumes, prompt);
    nav->Go(Window::kSynchro);
  }
  // With no current window the name is empty, so a comparison fails instead of dereferencing null.
  QString Current() const { return nav->Current() ? nav->Current()->objectName() : QString(); }
};

// Each row starts in the window the row before it ended in, so rows can't be reordered freely.
// Escape doesn't always go one window back: Make_Query returns to Recieve, but Recieve_Update,
// also opened from Recieve, goes to Synchro.
TEST_F(Windows, GraphCaptionsAndEscape) {
  struct Step {
    const char* press;  // a button name, or "Esc"
    const char* then;
    const char* caption;
  };
  const Step steps[] = {
      {nullptr, "Synchro", "Синхронизация баз данных"},
      {"Command2", "Recieve", "Обновление базы данных"},
      {"Command1", "Make_Query", "Формирования запроса"},
      {"Esc", "Recieve", "Обновление базы данных"},
      {"Command2", "Recieve_Update", "Внесение изменений"},
      {"Esc", "Synchro", "Синхронизация баз данных"},
      {"Command1", "Make_Update", "Формирование файлов обновления"},
      {"Esc", "Synchro", "Синхронизация баз данных"},
      {"Command2", "Recieve", "Обновление базы данных"},
      {"Esc", "Synchro", "Синхронизация баз данных"},
  };
  for (const Step& s : steps) {
    // The null test comes first because a std::string must not be built from a null pointer; the
    // first row presses nothing and only checks the starting window.
    if (s.press && std::string(s.press) == "Esc")
      QTest::keyClick(nav->Current(), Qt::Key_Escape);
    else if (s.press)
      Press(nav->Current(), s.press);
    QApplication::processEvents();
    ASSERT_EQ(Current(), QString::fromLatin1(s.then));
    QDialog* w = nav->Current();
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(s.caption));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(QApplication::topLevelWidgets().count(w), 1);
    // The close box is not there, and closing by the window system does not leave either.
    w->close();
    QApplication::processEvents();
    EXPECT_EQ(Current(), QString::fromLatin1(s.then));
  }
}

TEST_F(Windows, RequestWrittenByKeysOntoATypedFolder) {
  QTemporaryDir disk;
  Press(nav->Current(), "Command2");
  Press(nav->Current(), "Command1");
  ASSERT_EQ(Current(), QStringLiteral("Make_Query"));
  auto* drive = nav->Current()->findChild<QComboBox*>(QStringLiteral("Drive1"));
  ASSERT_TRUE(drive);
  drive->setFocus();
  // Selecting everything makes the typed path replace the text already there instead of being
  // added to it.
  drive->lineEdit()->selectAll();
  QTest::keyClicks(drive->lineEdit(), disk.path());
  QTest::keyClick(drive->lineEdit(), Qt::Key_Return);
  Button(nav->Current(), "Command2")->setFocus();
  QTest::keyClick(Button(nav->Current(), "Command2"), Qt::Key_Return);
  EXPECT_TRUE(QFile::exists(disk.filePath(QStringLiteral("UpdateQuery.txt"))));
  EXPECT_EQ(nav->Current()->findChild<QLabel*>(QStringLiteral("Label2"))->text(),
            QStringLiteral("Запрос сформирован на диске ") + disk.path());
}

TEST_F(Windows, ApplyButtonFollowsTheFolder) {
  QTemporaryDir folder;
  nav->Go(Window::kRecieveUpdate);
  auto* w = static_cast<RecieveUpdateWindow*>(nav->Current());
  w->Dir1()->PathLine()->setFocus();
  w->Dir1()->PathLine()->selectAll();
  QTest::keyClicks(w->Dir1()->PathLine(), folder.path());
  QTest::keyClick(w->Dir1()->PathLine(), Qt::Key_Return);
  // The folder is still empty, so the button must be off; this makes the later change to enabled
  // meaningful.
  EXPECT_FALSE(w->Command2()->isEnabled());
  // The name differs in case from the applier's Update.mdb and one byte is no database, yet the
  // button is expected to turn on.
  WriteAll(folder.filePath(QStringLiteral("update.MDB")), "x");
  // The folder's change is seen without another choice of the folder.
  for (int i = 0; i < 500 && !w->Command2()->isEnabled(); ++i) QTest::qWait(10);
  // The wait gives up after 500 rounds of 10 ms, about five seconds, so a change that was never
  // noticed is reported here.
  EXPECT_TRUE(w->Command2()->isEnabled());
}

TEST_F(Windows, BuildWithTheChoiceDialogByKeys) {
  QTemporaryDir request, target;
  WriteAll(request.filePath(QStringLiteral("UpdateQuery.txt")), " 1 \r\n 1 \r\n");
  nav->Go(Window::kMakeUpdate);
  auto* w = static_cast<MakeUpdateWindow*>(nav->Current());
  for (QComboBox* d : {static_cast<QComboBox*>(w->Drive1()), static_cast<QComboBox*>(w->Drive2())}) {
    d->lineEdit()->selectAll();
    QTest::keyClicks(d->lineEdit(), d == w->Drive1() ? request.path() : target.path());
    QTest::keyClick(d->lineEdit(), Qt::Key_Return);
  }
  // Return in Drive2 must also have moved Dir1 to the typed folder, where the built files are
  // counted at the end.
  EXPECT_EQ(w->Dir1()->Path(), target.path());
  // In the choice dialog: Space un-checks the first song, Enter is "Выбор сделан".
  int songs = 0;
  // The modal dialog runs inside the key click on Command2, which doesn't return until the dialog
  // closes. The keys for the dialog therefore come from a timer, started beforehand and fired by
  // the dialog's own event loop.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != QStringLiteral("Choise") || !dialog->isVisible()) return;
    // Stopped before any key is sent, so that events handled meanwhile can't run this handler
    // again.
    poll.stop();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Выбор"));
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("ListView1"));
    songs = list->topLevelItemCount();
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(
        dialog->findChild<QLabel*>(QStringLiteral("Label_Checked"))->text().endsWith(NumberText(songs - 1)));
    // Closes the dialog, which lets the blocked click on Command2 go on to the build.
    QTest::keyClick(list, Qt::Key_Return);
  });
  poll.start();
  Button(w, "Command2")->setFocus();
  QTest::keyClick(Button(w, "Command2"), Qt::Key_Return);
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("Label2"))->text(),
            QStringLiteral("Копирование обновлений завершено успешно."));
  EXPECT_FALSE(Button(w, "Command2")->isEnabled());
  // Each song still checked brings a karaoke and a lyrics file, and the update base is one more:
  // with 5 songs listed, 4 remain and 1 + 2 * 4 = 9 files are expected.
  EXPECT_EQ(FilesIn(target.path()).size(), 1 + 2 * (songs - 1));
}

}  // namespace
}  // namespace singara::testing

namespace singara::testing {
namespace {

// The program itself: its version entry at start, then its first window until it is ended.
TEST(SynchroProcess, StartsWithItsVersionEntryAndWaitsInItsWindow) {
  Installation inst(false);
  const std::string program = inst.Path(QStringLiteral("Synchro")).toStdString();
  ASSERT_TRUE(QFile::exists(QString::fromStdString(program)));
  QTemporaryDir runtime;
  const pid_t pid = Start(
      program, {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime.path().toStdString()}});
  // Fatal, because kill with a pid of zero or below would signal a group of processes instead of
  // one child.
  ASSERT_GT(pid, 0);
  const QString settings = inst.Path(QStringLiteral("Singara.ini"));
  QString version;
  // The entry is written by another process, so the settings are read again every 20 ms, for 30
  // seconds at most.
  for (QDeadlineTimer deadline(30000); version.isEmpty() && !deadline.hasExpired(); QThread::msleep(20))
    version = Read_Setting(settings, QStringLiteral("Versions"), QStringLiteral("Synchro"), QString());
  EXPECT_EQ(version, VersionText());
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
  // ended.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended by itself";
  ::kill(pid, SIGTERM);
  const Exit exit = WaitFor(pid);
  // Ending by SIGTERM is not a normal exit, so exited must be false.
  EXPECT_FALSE(exit.exited);
}

}  // namespace
}  // namespace singara::testing
