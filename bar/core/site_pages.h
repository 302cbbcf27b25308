// Readers of what the song sites send: pages, header blocks, links and dates.
//
// Everything here reads outside input and is pure: no file, no database, no clock. Pages arrive
// as the bytes the site sent (Windows-1251 text); they are split into lines at CR LF or a lone CR
// and decoded. A reader that does not find what it needs says so (nullopt, or a flag); it never
// guesses. Numbers are read as the programs' Basic reads the leading number of a line; keys made
// from them are checked against the width of the column they go into by the caller.
//
// Used by the download loop, the start-up synchronization and the drop handler; fuzzed in
// bar/fuzz. Thread safety: pure functions.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace singara::bar {

// The lines of a page: split at CR LF or a lone CR, each decoded from Windows-1251. A last line
// without an ending is a line; an ending at the very end adds no empty line.
QStringList PageLines(const QByteArray& page);

// A date and time written day first: d.m.yy or d.m.yyyy, optionally followed by h:mm or h:mm:ss
// (the separators "." "/" "-" in the date; blanks around). Two-digit years 00–29 are 2000–2029,
// 30–99 are 1930–1999. Any locale. nullopt when the text is not such a date.
std::optional<QDateTime> ParseDayFirstDate(const QString& text);

// "dd.MM.yyyy hh:mm:ss".
QString Format_Date(const QDateTime& date);

// The six lines of the song information page's "<pre>" block.
struct SongInfo {
  QString title;
  int64_t performer = 0;  // site numbers, as read (0 when a line starts no number)
  int64_t lyricist = 0;
  int64_t composer = 0;
  QString appeared;  // the two date lines, unconverted
  QString file_date;
};

// The last whole block: a line containing "<pre>" (any case) followed by at least six lines.
// nullopt when the page has none.
std::optional<SongInfo> ReadSongInfo(const QStringList& lines);

// The karaoke file's path on the server: of the last header line containing "/Files/Kar/", the
// text from that marker to the end of the line. nullopt when no line has it.
std::optional<QString> KaraokeFilePath(const QStringList& header_lines);

// The lyrics page read: the lines after the first line containing "<pre>" up to a line that is
// exactly "</pre>"; a line containing "</html>" (any case) before any "<pre>" makes the page
// unusable.
struct Lyrics {
  enum class Kind { kLyrics, kNone, kUnusable } kind = Kind::kNone;
  QStringList lines;
};
Lyrics ReadLyrics(const QStringList& lines);

// The site song numbers a performer catalogue page names, in page order: each line holding
// href="/index.htm?id_m= (any case) gives the number in the four characters after its last
// "id_m=", trailing non-digits dropped; a line with no digit there gives nothing.
std::vector<int64_t> PerformerPageSongs(const QStringList& lines);

// The newest-data page: a first line containing "Client Cookie" is not the page at all.
struct NewestData {
  bool cookie = false;
  std::optional<QDateTime> date;  // line 6 as a day-first date; nullopt when missing or no date
};
NewestData ReadNewestData(const QStringList& lines);

// The catalogue page's records.
struct PerformerRecord {
  int64_t parent = 0;
  int64_t number = 0;
  bool group = false;
  QString name;
};
struct NameRecord {
  int64_t number = 0;
  QString name;
};
struct Catalogue {
  std::vector<PerformerRecord> performers;
  std::vector<NameRecord> composers;
  std::vector<NameRecord> lyricists;
  int bad_records = 0;  // lines that are no record of their section, skipped
};
// Lines 1–4 ignored; performers up to "<!-- composers -->", composers up to "<!-- poets --> "
// (one trailing blank), lyricists up to "</body>", markers compared whole. A record holds its
// numbers (decimal, optional minus, blanks around), each followed by a comma, then a name: all
// between the line's first and last double quote, nothing but blanks after it. nullopt when a
// marker is missing (the page is not whole).
std::optional<Catalogue> ReadCatalogue(const QStringList& lines);

// The song site number of a dropped song link: the decimal digits directly after the first
// "id_m=" (any case); 0 when no digit follows; nullopt when the digits run beyond 32 bits.
// Only for links holding "index.htm?id_m=".
std::optional<int64_t> LinkNumberAfter(const QString& link, const QString& marker);

}  // namespace singara::bar
