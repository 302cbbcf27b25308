// Bar (the downloader): the start procedure of Main_Module.
#include <QApplication>

#include "single_instance.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Downloader")) == singara::Start_Up::kEnd)
    return 0;
  // A second instance ends silently; its version entry has been rewritten all the same.
  const singara::Instance_Lock instance = singara::Instance_Lock::Claim(singara::Downloader_Instance_Name());
  if (instance.outcome() == singara::Instance_Lock::Outcome::kAlready_Running) return 0;
  QApplication app(argc, argv);
  return 0;
}
