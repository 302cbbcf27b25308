// The player's switch text, read by the rules of the profile recorder.
//
// The search program hands the player (and a caller outside the suite hands the profile recorder)
// switches such as "/U:3 /S:125 /T:-2 /O:1 /M:off /V:80 /R:0 /I:5". Both programs read them the
// same way: the text trimmed of blanks at both ends, upper-cased, one blank appended; each switch
// taken at its first occurrence, its value text running to the first blank after it; a number
// read from the start of the value text (ReadLeadingNumber).
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace singara {

// The switches of the player in the order of its switch table.
inline constexpr const char* kPlayerSwitchKeys[] = {"/U:", "/S:", "/T:", "/O:", "/M:", "/V:", "/R:", "/I:"};

// `text` trimmed of blanks, upper-cased, with one blank appended.
QString PrepareSwitchLine(const QString& text);

// The value text of `key` ("/T:") in a prepared line, or nullopt when the switch is absent.
std::optional<QString> SwitchValueText(const QString& prepared_line, const QString& key);

// The blank-separated words of a prepared line that look like a switch ("/" + letter + ":")
// but are none of kPlayerSwitchKeys, as written.
QStringList UnknownSwitches(const QString& prepared_line);

}  // namespace singara
