#include "launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "Module_IniFunc.h"
#include "installation_builder.h"

namespace singara::launcher {
namespace {

const QString kTitle = QStringLiteral("Singara");
const QString kSection = QStringLiteral("Installation");
const QString kKey = QStringLiteral("Folder");

// A folder holds an installation when its song base is there: a folder the user emptied or
// removed is offered anew.
bool Holds_Installation(const QString& folder) {
  return !folder.isEmpty() && QFileInfo(folder + QStringLiteral("/SingaraBase.mdb")).isFile();
}

}  // namespace

QString Settings_Path() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/singara/Launcher.ini");
}

QString Default_Folder() { return QDir::homePath() + QStringLiteral("/Singara"); }

bool Is_Program(const QString& program) {
  return program == QLatin1String("Player/Playdeck") || setup::Program_Names().contains(program);
}

std::optional<QString> Prepare_Installation(Prompt& prompt, const QString& package_folder) {
  QString folder = Read_Setting(Settings_Path(), kSection, kKey, QString());
  if (!Holds_Installation(folder)) {
    folder = Default_Folder();
    if (!Holds_Installation(folder)) {
      const QString question = QStringLiteral(
                                   "Для работы программ Singara нужна ваша собственная папка с базой песен и "
                                   "настройками. Создать её в %1?")
                                   .arg(QDir::toNativeSeparators(folder));
      if (prompt.Message(Prompt_Icon::kQuestion, kTitle, question, Prompt_Buttons::kYes_No) !=
          Prompt_Answer::kYes)
        return std::nullopt;
    }
  }
  setup::Setup_Request request;
  request.folder = folder;
  request.programs_folder = package_folder;
  const setup::Setup_Result result = setup::Build_Installation(request);
  if (!result.ok) {
    prompt.Message(Prompt_Icon::kCritical, kTitle,
                   QStringLiteral("Не удалось подготовить папку %1: %2")
                       .arg(QDir::toNativeSeparators(folder), result.error),
                   Prompt_Buttons::kOk);
    return std::nullopt;
  }
  QDir().mkpath(QFileInfo(Settings_Path()).absolutePath());
  Write_Setting(Settings_Path(), kSection, kKey, folder);
  return folder;
}

}  // namespace singara::launcher
