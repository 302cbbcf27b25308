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

// The folder of the running executable, without a trailing "/". Empty when it cannot be found.
QString Installation_Folder();

// Installation folder + "/Singara.ini".
QString Settings_File_Path();

// `folder` + "/Singara.ini": the settings file of the installation in `folder`.
QString Settings_File_Path(const QString& folder);

}  // namespace singara
