/*
 * Provides the number, path and database helpers of the synchronization. Free space arrives as two
 * 32-bit halves that are joined into a double. Paths are cleaned first and then joined to file
 * names, and opening the update base builds its file names the same way. The base is reached
 * through a named workspace, registered in the engine before the database is opened.
 */
#include "Module1.h"

#include <QDir>

#include "volumes.h"

namespace singara {

double Large_Integer_To_Double(int32_t low, int32_t high) {
  // A low half of -1 stands for 4294967295.
  const double lo = low < 0 ? static_cast<double>(low) + 4294967296.0 : static_cast<double>(low);
  const double hi = high < 0 ? static_cast<double>(high) + 4294967296.0 : static_cast<double>(high);
  return hi * 4294967296.0 + lo;
}

double Disk_Free_Bytes(const QString& path) {
  // Starting from zero gives 0 when the query fills in nothing.
  uint32_t low = 0, high = 0;
  VolumeFreeSpace(path, &low, &high);
  return Large_Integer_To_Double(static_cast<int32_t>(low), static_cast<int32_t>(high));
}

QString Folder_Path(const QString& path) {
  QString folder = QDir::cleanPath(path);
  return folder.isEmpty() ? QStringLiteral("/") : folder;
}

QString Join_Path(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace singara

namespace singara {

Song_Base Open_Update_Base(jet::DBEngine& engine, const QString& folder, const QString& file,
                           const std::string& workspace_name) {
  engine.SetSystemDB(Join_Path(folder, QString::fromLatin1(kWorkgroup_File)).toStdString());
  engine.AppendWorkspace(
      engine.CreateWorkspace(workspace_name, Account_Name(Song_Base_Account::kDownloader),
                             Account_Password(folder, Song_Base_Account::kDownloader).toStdString()));
  Song_Base base;
  base.workspace = &engine.Workspaces(workspace_name);
  try {
    base.db = base.workspace->OpenDatabase(Join_Path(folder, file).toStdString());
  } catch (...) {
    // Frees the name, so that a later attempt can register it again.
    engine.RemoveWorkspace(workspace_name);
    throw;
  }
  return base;
}

}  // namespace singara
