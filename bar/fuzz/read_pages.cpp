#include "read_pages.h"

#include <QByteArray>

#include "site_pages.h"

namespace singara::bar {

void Read_Everything(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList lines = Page_Lines(bytes);
  (void)Read_Song_Info(lines);
  (void)Karaoke_File_Path(lines);
  (void)Read_Lyrics(lines);
  (void)Performer_Page_Songs(lines);
  (void)Read_Newest_Data(lines);
  (void)Read_Catalogue(lines);
  const QString text = QString::fromUtf8(bytes);
  (void)Link_Number_After(text, QStringLiteral("id_m="));
  (void)Link_Number_After(text, QStringLiteral("id_r="));
  for (const QString& line : lines.mid(0, 8)) (void)Parse_Day_First_Date(line);
}

}  // namespace singara::bar
