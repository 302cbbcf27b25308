// Migrator: the start procedure of Convert_Module. The old base conversion records no version and
// knows no installation switch: it shows its window, converts, and ends by itself.
#include <QApplication>

#include "Convert_Main.h"
#include "Convert_Module.h"
#include "installation.h"
#include "qt_prompt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  singara::Convert_Main window;
  window.show();
  QCoreApplication::processEvents();
  const singara::ConvertResult result =
      singara::ConvertOldBase(singara::Installation_Folder(), window.Progress());
  window.Finish();
  if (!result.ok) {
    singara::Qt_Prompt prompt;
    prompt.Message(singara::Prompt_Icon::kCritical, QStringLiteral("Migrator"), result.error,
                   singara::Prompt_Buttons::kOk);
    return 1;
  }
  return 0;
}
