// Player launch over QProcess::startDetached with an argument list.
#include "player.h"

#include <QProcess>

#include "file_names.h"

namespace singara {

QString PlayerPath(const QString& installation_folder) {
#ifdef Q_OS_WIN
  return installation_folder + QStringLiteral("/Player/Playdeck.exe");
#else
  return installation_folder + QStringLiteral("/Player/Playdeck");
#endif
}

QStringList PlayerArguments(const QString& installation_folder, const QString& karaoke_file,
                            const QString& switches) {
  // The path is one list element, so blanks in the folder or file name don't split it.
  QStringList arguments{installation_folder + QStringLiteral("/Karaoke/") + karaoke_file};
  // Empty parts are dropped: empty switch text adds no argument, and a run of blanks or a blank at
  // the end adds no empty one.
  arguments += switches.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  return arguments;
}

bool Start_Player(const QString& karaoke_file, const QString& switches, Prompt& prompt,
                  const QString& installation_folder) {
  // The name is checked before it is joined to a path; a refused name is reported and nothing is
  // started.
  if (!Is_Plain_File_Name(karaoke_file)) {
    prompt.Message(PromptIcon::kCritical, QStringLiteral("Ошибка"),
                   QStringLiteral("Недопустимое имя файла песни: ") + karaoke_file, PromptButtons::kOk);
    return false;
  }
  const QString player = PlayerPath(installation_folder);
  QProcess process;
  process.setProgram(player);
  process.setArguments(PlayerArguments(installation_folder, karaoke_file, switches));
  process.setWorkingDirectory(installation_folder + QStringLiteral("/Player"));
  process.setStandardInputFile(QProcess::nullDevice());
  // The started player doesn't depend on the local QProcess, which is destroyed on return. True
  // means only that the start succeeded.
  if (process.startDetached()) return true;
  prompt.Message(PromptIcon::kCritical, QStringLiteral("Ошибка"),
                 QStringLiteral("Не удаётся запустить проигрыватель ") + player, PromptButtons::kOk);
  return false;
}

}  // namespace singara
