// Windows-1251 conversion for the demo data and the demo site.
//
// Every text file the suite reads from a song site or an installation is in the Windows-1251 code
// page; the programs work in UTF-8 inside. These two functions are the one place where the demo
// tools cross that border. Both are pure and may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace singara::demo {

// Encodes text as Windows-1251. A character the code page lacks becomes "?".
QByteArray ToCp1251(const QString& text);

// Decodes Windows-1251 bytes. Every byte has a meaning except 0x98, which becomes U+FFFD.
QString FromCp1251(const QByteArray& bytes);

// True when every character of the text has a Windows-1251 code.
bool FitsCp1251(const QString& text);

}  // namespace singara::demo
