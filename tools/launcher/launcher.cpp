/*
 * Settles which folder holds the user's installation, has it built from the package folder and
 * remembers it in an ini file. PrepareInstallation tries the remembered folder, then the default
 * one in the home directory, and asks the user only when neither holds SingaraBase.mdb.
 * BuildInstallation runs even for a folder that already holds one, and the path is saved only
 * after it succeeds.
 */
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
bool HoldsInstallation(const QString& folder) {
  return !folder.isEmpty() && QFileInfo(folder + QStringLiteral("/SingaraBase.mdb")).isFile();
}

}  // namespace

QString SettingsPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset, as the XDG rules ask.
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/singara/Launcher.ini");
}

QString DefaultFolder() { return QDir::homePath() + QStringLiteral("/Singara"); }

bool IsProgram(const QString& program) {
  return program == QLatin1String("Player/Playdeck") || setup::ProgramNames().contains(program);
}

// Returns nullopt when the user declines or the build fails; the saved setting then stays as it
// was.
std::optional<QString> PrepareInstallation(Prompt& prompt, const QString& package_folder) {
  QString folder = Read_Setting(SettingsPath(), kSection, kKey, QString());
  if (!HoldsInstallation(folder)) {
    folder = DefaultFolder();
    if (!HoldsInstallation(folder)) {
      const QString question = QStringLiteral(
                                   "Для работы программ Singara нужна ваша собственная папка с базой песен и "
                                   "настройками. Создать её в %1?")
                                   .arg(QDir::toNativeSeparators(folder));
      if (prompt.Message(Prompt_Icon::kQuestion, kTitle, question, Prompt_Buttons::kYes_No) !=
          Prompt_Answer::kYes)
        return std::nullopt;
    }
  }
  setup::SetupRequest request;
  request.folder = folder;
  request.programs_folder = package_folder;
  const setup::SetupResult result = setup::BuildInstallation(request);
  if (!result.ok) {
    prompt.Message(Prompt_Icon::kCritical, kTitle,
                   QStringLiteral("Не удалось подготовить папку %1: %2")
                       .arg(QDir::toNativeSeparators(folder), result.error),
                   Prompt_Buttons::kOk);
    return std::nullopt;
  }
  // The settings directory may not exist on a first run, so it is made before the write.
  QDir().mkpath(QFileInfo(SettingsPath()).absolutePath());
  Write_Setting(SettingsPath(), kSection, kKey, folder);
  return folder;
}

}  // namespace singara::launcher
