/*
 * Reads the running executable's path from /proc/self/exe and cuts components off its end to reach
 * the installation folder, on which the settings path is built.
 */
#include "installation.h"

#include <unistd.h>

#include <QFile>
#include <string>

namespace singara {

namespace {
int program_folder_depth = 0;
}  // namespace

void SetProgramFolderDepth(int depth) { program_folder_depth = depth; }

QString InstallationFolder() {
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) return {};
    // readlink cuts a long path silently, so a completely filled buffer counts as truncated and is
    // doubled.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // With depth 1, /a/Player/x becomes /a/Player here and /a at the last cut.
  for (int up = 0; up < program_folder_depth; ++up) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    target.resize(slash);
  }
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {};
  return QFile::decodeName(QByteArray::fromStdString(target.substr(0, slash == 0 ? 1 : slash)));
}

QString SettingsFilePath() { return SettingsFilePath(InstallationFolder()); }

QString SettingsFilePath(const QString& folder) { return folder + QLatin1String("/Singara.ini"); }

}  // namespace singara
