// Jukebox: start-up. The rule that the load of the window applies runs here, before any window.
#include <QApplication>

#include "startup.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Jukebox")) == singara::Start_Up::kEnd)
    return 0;
  QApplication app(argc, argv);
  return 0;
}
