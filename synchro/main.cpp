// Synchro: start-up. The rule that the load of the first window applies runs here, before any window.
#include <QApplication>

#include "Synchro_Windows.h"
#include "installation.h"
#include "qt_prompt.h"
#include "startup.h"
#include "volumes.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::ApplyStartUpRule(argc, argv, QStringLiteral("Synchro")) == singara::StartUp::kEnd) return 0;
  QApplication app(argc, argv);
  singara::QtPrompt qt_prompt;
  singara::TitledPrompt prompt(qt_prompt);
  singara::Volumes volumes;
  singara::SynchroNavigator navigator(singara::InstallationFolder(), volumes, prompt);
  navigator.Go(singara::Window::kSynchro);
  app.setQuitOnLastWindowClosed(false);
  return navigator.Ended() ? 0 : app.exec();
}
