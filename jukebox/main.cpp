// Jukebox: the quick start. The load of its window: the start-up rule, the song base, and an
// empty base ending the program before anything is shown.
#include <QApplication>
#include <memory>

#include "Jukebox.h"
#include "installation.h"
#include "jet/status.h"
#include "jukebox_logic.h"
#include "qt_prompt.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Jukebox")) == singara::Start_Up::kEnd)
    return 0;
  QApplication app(argc, argv);
  singara::Qt_Prompt prompt;
  std::unique_ptr<singara::JukeboxLogic> logic;
  try {
    logic = std::make_unique<singara::JukeboxLogic>(singara::Installation_Folder(), prompt);
  } catch (const jet::Error& e) {
    // The quick start has no error handling of its own: the error's description, then the end.
    prompt.Message(singara::Prompt_Icon::kCritical, QStringLiteral("Jukebox"),
                   QString::fromStdString(e.description()), singara::Prompt_Buttons::kOk);
    return 1;
  }
  if (logic->Empty()) return 0;
  singara::Jukebox window(*logic);
  window.show();
  const int result = app.exec();
  (void)result;
  return 0;
}
