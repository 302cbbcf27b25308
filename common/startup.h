// The start-up rule every program but the old base conversion follows.
//
// As the first thing it does, a program records its version under [Versions] of the settings
// file, and then, when its command line trimmed of blanks and upper-cased is "REG" (the switch
// installers start it with), ends at once: no window, no other file touched. The rule runs
// before any QApplication exists, so it works without a display.
//
// On Linux a program receives argv, not a command line; the command line is rebuilt as Windows
// would hand it over, the arguments joined by single blanks: `Bar "  Reg  "` and `Bar reg` both
// give a command line that trims to "REG".
//
// Thread safety: call from the main thread at start-up.
#pragma once

#include <QString>

namespace singara {

// argv[1..argc-1] joined by single blanks (UTF-8 decoded).
QString CommandLine(int argc, const char* const* argv);

// `text` without the blanks (spaces only, as the Basic of the design trims) at both ends.
QString TrimBlanks(const QString& text);

// True when the command line, blanks trimmed and upper-cased, is "REG".
bool IsRegistrationSwitch(const QString& command_line);

enum class StartUp { kRun, kEnd };

// Register_Version(version_key), then kEnd when the command line is the registration switch,
// else kRun.
StartUp ApplyStartUpRule(int argc, const char* const* argv, const QString& version_key);

}  // namespace singara
