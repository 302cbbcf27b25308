// Export: the start procedure of Module_Export — the start-up rule, the options dialog, the run.
#include <QApplication>

#include "Export_Form.h"
#include "Module_Export.h"
#include "Option_Form.h"
#include "installation.h"
#include "qt_prompt.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Export")) == singara::Start_Up::kEnd) return 0;
  QApplication app(argc, argv);
  const QString folder = singara::Installation_Folder();
  singara::Option_Form options_form(folder);
  options_form.exec();
  const singara::ExportOptions options = options_form.Options();
  if (!options.start_confirmed) return 0;  // no base opened, LastExport untouched

  singara::Export_Form progress(singara::TargetPath(folder, options.file_name));
  const singara::ExportProgress callbacks{[&](long count) { progress.Begin(count); },
                                          [&] { progress.Step(); }, [&] { progress.End(); }};
  const singara::ExportResult result = singara::RunExport(folder, options, callbacks);
  progress.End();
  if (!result.ok) {
    singara::Qt_Prompt prompt;
    prompt.Message(singara::Prompt_Icon::kCritical, QStringLiteral("Export"), result.error,
                   singara::Prompt_Buttons::kOk);
    return 1;
  }
  return 0;
}
