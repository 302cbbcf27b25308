// Building a new installation folder, and switching its song servers.
//
// BuildInstallation makes whatever of a complete installation the folder lacks: the folders
// Karaoke, Lyrics and Player, the secrets file (mode 0600), the workgroup file Secured.mdw with
// the two accounts, the song base SingaraBase.mdb (the five tables with their keys and the three
// enforced relationships, the server rows, and optionally sample songs), the update template
// Template.mdb, the queue store SingaraStack.mdb, and the programs. What already exists is left
// exactly as it is and reported as kept, but for a program that differs from the one beside the
// setup tool: that one is replaced, so a rerun after an upgrade brings the programs up to date.
// A base, a store or a setting is never overwritten. Each base is built
// under a temporary name in the folder and linked into place only when it is complete, so a
// failure (an unwritable folder, a full disk) leaves no half-made base behind; sample song files
// written for a base that then fails are removed again.
//
// Used by the singara-setup and singara-servers tools and by their tests. One thread; processes
// that set up the same folder at once take turns (an flock on the folder).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace singara::setup {

// One row of Серверы.
struct ServerRow {
  int digit = 0;  // 0..9
  QString description;
  QString address;  // root address ending in "/"
  bool followed = true;
};

struct SetupRequest {
  QString folder;           // the installation folder (made when missing)
  QString programs_folder;  // where the programs are copied from (the player from its Player/)
  std::vector<ServerRow> servers;
  // Fill the new song base with the songs of every server row: the sample catalogue of the
  // server's digit, or a synthetic catalogue of `songs` songs (seed `seed`) when songs > 0.
  bool demo = false;
  int songs = 0;
  uint64_t seed = 1;
};

struct SetupResult {
  bool ok = false;
  QStringList made;   // what this run made, one line each ("SingaraBase.mdb: 5 tables, ...")
  QStringList kept;   // what existed and was left unchanged
  QStringList notes;  // other remarks (a program not built)
  QString error;      // why the run failed, when !ok
};

// Builds what the installation in `request.folder` lacks (see above). Never throws.
SetupResult BuildInstallation(const SetupRequest& request);

// Names of the programs of an installation, relative to its folder: the seven and the player
// ("Player/Playdeck").
const QStringList& ProgramNames();

// Parses "DIGIT,DESCRIPTION,ADDRESS[,on|off]"; false with `error` set when it is not such a row.
bool ParseServerRow(const QString& text, ServerRow* row, QString* error);

// The rows of Серверы of the installation in `folder`, read through the downloader account.
// Throws jet::Error.
std::vector<ServerRow> ListServers(const QString& folder);

// Sets Поддерживать of the row with `digit` through the downloader account. Returns false when the
// table has no such row. Throws jet::Error for other failures.
bool SetServerFollowed(const QString& folder, int digit, bool followed);

// Sets Адрес of the row with `digit` (a root address ending in "/") through the downloader
// account. Returns false when the table has no such row. Throws jet::Error for other failures.
bool SetServerAddress(const QString& folder, int digit, const QString& address);

}  // namespace singara::setup
