// Bar (the downloader): the start procedure of Main_Module.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QStringList>

#include "BarForm.h"
#include "Bar_Dialogs.h"
#include "Bar_Logic.h"
#include "Module_IniFunc.h"
#include "installation.h"
#include "link_handover.h"
#include "qt_prompt.h"
#include "single_instance.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Version entry and the installation switch come first, before the GUI toolkit exists.
  if (singara::Apply_Start_Up_Rule(argc, argv, QStringLiteral("Downloader")) == singara::Start_Up::kEnd)
    return 0;
  // Links on the command line, one an argument.
  QByteArray links;
  for (int i = 1; i < argc; ++i) links += QByteArray(argv[i]) + '\n';
  // SIGTERM and the session's end are caught from here on; they are acted on once the bar runs.
  singara::CatchTermination();
  // A second instance hands its links to the first and ends silently; its version entry has been
  // rewritten all the same.
  const singara::InstanceLock instance = singara::InstanceLock::Claim(singara::DownloaderInstanceName());
  if (instance.outcome() == singara::InstanceLock::Outcome::kAlreadyRunning) {
    if (!links.isEmpty()) singara::SendLinks(singara::DownloaderInstanceName(), links);
    return 0;
  }
  // The site browser's sandbox cannot run as root; only then is it switched off.
  if (::geteuid() == 0) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --no-sandbox");
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const QString folder = singara::Installation_Folder();
  const QString ini = singara::Settings_File_Path();
  singara::Qt_Prompt prompt;
  singara::bar::Real_Clock clock;
  singara::bar::Posix_File_Layer files;
  singara::bar::BarForm window;
  singara::bar::Bar_Logic* logic_ptr = nullptr;
  singara::bar::Window_Forms forms(
      ini, [&] { return logic_ptr ? logic_ptr->System_Proxy() : QString(); },
      [&] {
        if (logic_ptr) logic_ptr->Apply_Connection_Setting();
      });
  singara::bar::Bar_Logic logic(folder, prompt, window, forms, clock, files);
  logic_ptr = &logic;
  window.Attach(&logic);
  window.Show_Debug(singara::Read_Setting(ini, QStringLiteral("General"), QStringLiteral("DebugMode"),
                                          QStringLiteral("0")) == QLatin1String("1"));
  // SIGTERM and the session's end: exit keeping the tasks, unasked.
  singara::TerminationWatcher termination([&logic] {
    logic.Close_Action(false);
    // A dialog that is up gives way: the loops it interrupted see the end and return.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->done(0);
  });
  if (!logic.Load()) return logic.exit_code();
  window.Set_Start_Site_Tip(logic.sites().main_host);
  window.Dock(logic.state().At_Bottom);
  window.show();
  singara::LinkListener listener(singara::DownloaderInstanceName(),
                                 [&logic](const QString& text) { logic.Hand_Over(text); });
  if (!links.isEmpty()) logic.Hand_Over(QString::fromUtf8(links));
  logic.Run();
  return logic.exit_code();
}
