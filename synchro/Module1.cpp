#include "Module1.h"

#include <QDir>

#include "volumes.h"

namespace singara {

double Large_Integer_To_Double(int32_t low, int32_t high) {
  const double lo = low < 0 ? static_cast<double>(low) + 4294967296.0 : static_cast<double>(low);
  const double hi = high < 0 ? static_cast<double>(high) + 4294967296.0 : static_cast<double>(high);
  return hi * 4294967296.0 + lo;
}

double Disk_Free_Bytes(const QString& path) {
  uint32_t low = 0, high = 0;
  VolumeFreeSpace(path, &low, &high);
  return Large_Integer_To_Double(static_cast<int32_t>(low), static_cast<int32_t>(high));
}

QString FolderPath(const QString& path) {
  QString folder = QDir::cleanPath(path);
  return folder.isEmpty() ? QStringLiteral("/") : folder;
}

QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace singara

namespace singara {

SongBase OpenUpdateBase(jet::DBEngine& engine, const QString& folder, const QString& file,
                        const std::string& workspace_name) {
  engine.SetSystemDB(JoinPath(folder, QString::fromLatin1(kWorkgroupFile)).toStdString());
  engine.AppendWorkspace(
      engine.CreateWorkspace(workspace_name, AccountName(SongBaseAccount::kDownloader),
                             AccountPassword(folder, SongBaseAccount::kDownloader).toStdString()));
  SongBase base;
  base.workspace = &engine.Workspaces(workspace_name);
  try {
    base.db = base.workspace->OpenDatabase(JoinPath(folder, file).toStdString());
  } catch (...) {
    engine.RemoveWorkspace(workspace_name);
    throw;
  }
  return base;
}

}  // namespace singara
