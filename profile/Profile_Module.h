// Profile_Module: the profile recorder's work, from its command line to the user's store.
//
// The recorder is started by a caller outside the suite with a user, a song and the song's
// personal player settings, in the player's switch format ("/U:3 /S:125 /T:-2 /O:1 /M:off /V:80
// /R:0 /I:5"), and stores them with Save_Song_Settings. It has no window and shows no message.
//
// Reading the command line: blanks trimmed at both ends, upper-cased, one blank appended. Each
// switch is taken at its first occurrence; its value text runs to the first blank after it. A
// number is read from the start of the value text (leading blanks skipped, up to the first
// character that cannot continue it, 0 when there is none) and rounded to the nearest whole
// number, halves to even. "/M:" is on exactly when its value text is "ON". A switch that is absent
// gives 0 (off for "/M:").
//
// A value that does not fit its field (16-bit for all but the instrument, 8-bit unsigned for
// "/I:") is refused: the recorder writes nothing rather than store a wrapped or clipped value.
//
// Thread safety: pure functions, but RunProfile writes the store.
#pragma once

#include <QString>
#include <cstdint>

#include "user_store.h"

namespace singara {

struct ProfileCommand {
  bool end = false;  // the installation switch "REG" or an empty command line
  bool fits = true;  // every value fits its field
  int64_t user = 0;
  int64_t song = 0;
  Song_Settings settings{0, 0, 0, false, 0, 0};
};

ProfileCommand ParseProfileCommandLine(const QString& command_line);

enum class ProfileOutcome {
  kEnded,       // "REG", an empty command line, user or song 0, or no store: nothing written
  kSaved,       // the store holds the settings
  kRefused,     // a value does not fit its field: nothing written
  kUnreadable,  // the store cannot be opened or used: nothing written
};

// The whole run after the version entry: parse, check, and Save_Song_Settings into `place`.
ProfileOutcome RunProfile(const QString& command_line, const Store_Place& place);

}  // namespace singara
