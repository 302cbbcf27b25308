// The installation folder and the settings file.
//
// Every program takes the folder of its own executable as the root of all its paths. The
// folder is found from /proc/self/exe (symbolic links resolved), so it is known before any
// QCoreApplication exists — the installation switch is honoured without the GUI toolkit.
//
// Thread safety: safe from any thread.
#pragma once

#include <QString>

namespace singara {

// The installation folder, without a trailing "/": the folder of the running executable, or the
// folder `depth` levels above it after SetProgramFolderDepth. Empty when it cannot be found.
QString InstallationFolder();

// For a program that lies in a subfolder of the installation (the player in "Player"): the
// installation is `depth` folders above its own. Call first thing in main, before any helper that
// takes the installation folder (Register_Version, the settings file, the stores).
void SetProgramFolderDepth(int depth);

// Installation folder + "/Singara.ini".
QString SettingsFilePath();

// `folder` + "/Singara.ini": the settings file of the installation in `folder`.
QString SettingsFilePath(const QString& folder);

}  // namespace singara
