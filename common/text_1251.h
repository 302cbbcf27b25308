// Windows-1251 text of the suite's files.
//
// Every text the programs keep in files (the settings file, update requests, lyrics) is in the
// Windows-1251 code page; inside, the programs work in UTF-8 (std::string) or QString. These
// functions convert between the two through iconv. They never fail and never crash on bad input:
//   - a byte with no Windows-1251 meaning (0x98) becomes U+FFFD, the replacement character;
//   - a character Windows-1251 cannot hold becomes "?", as the ANSI conversion of Windows does;
//   - a malformed UTF-8 sequence becomes one "?" per byte that cannot start a character.
//
// Thread safety: safe to call from any thread (each thread keeps its own converters).
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace singara {

// Windows-1251 bytes to UTF-8.
std::string Cp1251ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1251 bytes.
std::string Utf8ToCp1251(std::string_view utf8);

// The same conversions for Qt callers.
QString Decode1251(QByteArrayView bytes);
QByteArray Encode1251(const QString& text);

}  // namespace singara
