/*
 * Results are thrown away, since a run is only meant to show whether a reader crashes or trips a
 * sanitizer on the input.
 */
#include "read_pages.h"

#include <QByteArray>

#include "site_pages.h"

namespace singara::bar {

void ReadEverything(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList lines = PageLines(bytes);
  (void)ReadSongInfo(lines);
  (void)KaraokeFilePath(lines);
  (void)ReadLyrics(lines);
  (void)PerformerPageSongs(lines);
  (void)ReadNewestData(lines);
  (void)ReadCatalogue(lines);
  const QString text = QString::fromUtf8(bytes);
  (void)LinkNumberAfter(text, QStringLiteral("id_m="));
  (void)LinkNumberAfter(text, QStringLiteral("id_r="));
  // mid stops at the end of a shorter list, and the limit of eight bounds the date parsing for one
  // input.
  for (const QString& line : lines.mid(0, 8)) (void)ParseDayFirstDate(line);
}

}  // namespace singara::bar
