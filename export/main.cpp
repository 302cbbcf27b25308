// Export: the start procedure of Module_Export.
#include <QApplication>

#include "startup.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Export")) == singara::Start_Up::kEnd) return 0;
  QApplication app(argc, argv);
  return 0;
}
