// The menu's way into a user's own installation.
//
// An installed package holds the programs once, read-only, for every user; the programs take the
// folder of their executable as the root of all their paths, so each user runs them from an
// installation folder of their own, which the setup tool fills with copies of the package's
// programs. The menu entries start `singara-launch PROGRAM [ARGUMENTS…]`, which finds the user's
// folder (the key [Installation] Folder of `Launcher.ini` in the user's configuration folder,
// $XDG_CONFIG_HOME/singara or ~/.config/singara), offers to make one in ~/Singara when there is
// none, brings its programs up to date with the package's (a rerun of the setup: bases, stores and
// settings are kept), and hands over to the program there.
//
// One thread, at start-up.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "prompt.h"

namespace singara::launcher {

// $XDG_CONFIG_HOME/singara/Launcher.ini, else ~/.config/singara/Launcher.ini.
QString SettingsPath();

// ~/Singara: where a first start offers to make the installation.
QString DefaultFolder();

// True when `program` is one of the programs a menu entry may start ("Searching", …,
// "Player/Playdeck"); anything else — a path, "..", another tool — is refused.
bool IsProgram(const QString& program);

// The user's installation folder, ready to run `program`: the stored folder, or, with none (or
// one that no longer holds an installation), a new one in DefaultFolder() when the user agrees.
// The folder's programs are brought up to date from `package_folder`. nullopt when the user
// declines or the folder cannot be made (the reason told through `prompt`).
std::optional<QString> PrepareInstallation(Prompt& prompt, const QString& package_folder);

}  // namespace singara::launcher
