/*
 * Refuses names that could leave a folder, then looks the rest up in it, by exact spelling first
 * and by a case-blind scan of the listing second.
 */
#include "file_names.h"

#include <QDir>
#include <QFileInfo>

namespace singara {

bool Is_Plain_File_Name(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0) return false;
  }
  return true;
}

std::optional<QString> Find_File_No_Case(const QString& folder, const QString& name) {
  if (!Is_Plain_File_Name(name)) return std::nullopt;
  const QString exact = folder + QLatin1Char('/') + name;
  // A hit here skips reading the whole folder.
  if (QFileInfo::exists(exact)) return exact;
  const QDir dir(folder);
  // An unreadable folder lists as empty, so the scan falls through to nullopt.
  const QStringList entries =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return folder + QLatin1Char('/') + entry;
  }
  return std::nullopt;
}

}  // namespace singara
