// Searching: the start procedure of Search_Mod.
//
// The version entry and the installation switch, the single instance, then the window's load:
// the splash window while the logic opens the base and builds the trees, the window in its saved
// state, and at exit the lock released, the base closed and the state written.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "Preferences.h"
#include "Search.h"
#include "Search_Logic.h"
#include "installation.h"
#include "qt_prompt.h"
#include "single_instance.h"
#include "startup.h"

namespace {

// SIGTERM (a session ending, `kill`) closes the program as its close box does: the state is
// written and the base closed. The handler only writes a byte; the event loop reads it.
int term_pipe[2] = {-1, -1};

void OnTerm(int) {
  const char byte = 1;
  const ssize_t written = ::write(term_pipe[1], &byte, 1);
  (void)written;
}

void CatchTerm() {
  if (::pipe2(term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Once SIGTERM came, every window is closed (message boxes answer as closed without a button)
// until the program has ended.
void CloseOnTerm(QObject* owner) {
  if (term_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(term_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [notifier, owner] {
    char byte = 0;
    while (::read(term_pipe[0], &byte, 1) == 1) {
    }
    notifier->setEnabled(false);
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [] { QApplication::closeAllWindows(); });
    timer->start(20);
    QApplication::closeAllWindows();
  });
}

}  // namespace

int main(int argc, char** argv) {
  CatchTerm();
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Search")) == singara::Start_Up::kEnd) return 0;
  // A second instance ends silently; its version entry has been rewritten all the same.
  singara::InstanceLock instance = singara::InstanceLock::Claim(singara::SearchInstanceName());
  if (instance.outcome() == singara::InstanceLock::Outcome::kAlreadyRunning) return 0;
  QApplication app(argc, argv);
  CloseOnTerm(&app);
  singara::Qt_Prompt prompt;
  singara::Search_Logic logic(singara::Installation_Folder(), prompt);
  singara::Search_Logic::StartOutcome outcome;
  {
    singara::Start_Form splash;
    splash.show();
    QCoreApplication::processEvents();
    outcome = logic.Start([&splash](const QString& label, int value, int maximum) {
      splash.Show_Progress(label, value, maximum);
    });
  }
  if (outcome == singara::Search_Logic::StartOutcome::kNoServer) return 0;
  if (outcome == singara::Search_Logic::StartOutcome::kBaseFailed) return 1;
  singara::Search window(logic);
  window.on_preferences = [&window, &logic] {
    singara::Preferences dialog(logic, &window);
    return dialog.exec() == QDialog::Accepted;
  };
  switch (logic.WindowState()) {
    case 1:
      window.showMinimized();
      break;
    case 2:
      window.showMaximized();
      break;
    default:
      window.show();
      break;
  }
  app.exec();
  const int state = window.WindowStateValue();
  instance.Release();
  logic.Close(state);
  return 0;
}
