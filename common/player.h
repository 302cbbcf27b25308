// Player launch: starting the external karaoke player with a song's karaoke file.
//
// The player lies in the installation's Player folder as "Playdeck" ("Playdeck.exe" where the
// platform names programs so). It is started as a process of its own, without a shell and
// without waiting: the karaoke file's path (installation folder + "/Karaoke/" + the song's
// karaoke file name) is its first argument, exactly as one argument whatever quotes, blanks or
// "$" the name holds, and each blank-separated switch of the switch text follows as one argument
// ("/U:3", "/S:125", "/T:0", ...). Its working folder is the Player folder. The karaoke file's
// existence is not checked.
//
// Called by the search program's playing and by the quick start window, from the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include "prompt.h"

namespace singara {

// Installation folder + "/Player/Playdeck" (+ ".exe" on Windows).
QString PlayerPath(const QString& installation_folder);

// The arguments the player gets for `karaoke_file` and `switches` (possibly empty).
QStringList PlayerArguments(const QString& installation_folder, const QString& karaoke_file,
                            const QString& switches);

// Starts the player and returns at once. Returns false, after telling the user through `prompt`
// (a critical message naming the player's path, or the refused name), when the player cannot be
// started or when `karaoke_file` is not a plain file name of the Karaoke folder (a stored name
// never leads the player outside it).
bool Start_Player(const QString& karaoke_file, const QString& switches, Prompt& prompt,
                  const QString& installation_folder);

}  // namespace singara
