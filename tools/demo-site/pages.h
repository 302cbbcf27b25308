// The pages of the demo song site, rendered from a catalogue.
//
// Each function returns one page as Windows-1251 bytes with CR LF after every line, laid out the
// way the downloader reads it (line positions, markers, comma-separated records). The functions
// are pure; the server (site_server.h) chooses which to call and may spoil a page on purpose with
// PageOptions when a failure switch asks for it.
#pragma once

#include <QByteArray>
#include <QString>

#include "demo_data/catalogue.h"

namespace singara::demo {

// How dates are written: day first as the site should, or wrongly for the failure switches.
enum class DateStyle {
  kDayFirst,    // 28.11.2026 21:30:00
  kMonthFirst,  // 11/28/2026 21:30:00
  kIso,         // 2026-11-28T21:30:00
  kWords,       // a phrase, not a date at all
};

// A malformed line the catalogue page can carry among its performer records.
enum class BadRecord {
  kNone,
  kMissingFields,  // two fields where a performer record has four
  kOpenQuote,      // the name's closing quote is missing
  kLettersForNumber,
  kKeyOutOf16Bits,  // a well-formed record whose key does not fit 16 bits
};

struct PageOptions {
  DateStyle dates = DateStyle::kDayFirst;
  BadRecord bad_record = BadRecord::kNone;
  // The catalogue page leaves out its last performer record, as a site does whose catalogue lags
  // behind its songs.
  bool omit_last_performer = false;
};

// Writes a date in the given style.
QString FormatDate(const QDateTime& when, DateStyle style);

// "index.htm?slast": six lines at least, the sixth the date of newest data.
QByteArray NewestDataPage(const Catalogue& c, const PageOptions& options = {});

// "index.htm?skins=p-all": four lines, performer records, "<!-- composers -->", composer records,
// "<!-- poets --> " (one trailing blank), lyricist records, "</body>", "</html>".
QByteArray CataloguePage(const Catalogue& c, const PageOptions& options = {});

// "index.htm?id_m=N": a "<pre>" line followed by title, performer, lyricist and composer site numbers,
// and the two dates.
QByteArray SongInfoPage(const Catalogue& c, const Song& song, const PageOptions& options = {});

// "index.htm?get_text=N&skins=p-text": the lyrics lines between "<pre>" and "</pre>".
QByteArray LyricsPage(const Song& song);

// "index.htm?get_id_r=N&skins=catalog": one line per song of the performer (or, for a group node,
// of all its performers), each with href="/index.htm?id_m=N".
QByteArray PerformerPage(const Catalogue& c, const Performer& performer);

// "index.htm?skins=index2.htm": the small page of the downloader bar with the banner and links to
// the newest songs and to the performers. `root` is the server's address ending in "/".
QByteArray BarPage(const Catalogue& c, const QString& root);

// "/" and "index.htm": the site's front page with the whole performer tree and every song.
QByteArray HomePage(const Catalogue& c, const QString& root);

// "/cgi-bin/bg.cgi": the page the banner leads to.
QByteArray BannerTargetPage(const QString& query);

// "/banner.svg": the banner picture.
QByteArray BannerImage();

// The page a site shows when it wants a cookie first: its first line holds "Client Cookie".
QByteArray ClientCookiePage();

// The body of an error answer.
QByteArray ErrorPage(int status, const QString& reason);

// The karaoke file path of a song on the site: "/Files/Kar/" + site number + ".kar".
QString KaraokePath(const Song& song);

}  // namespace singara::demo
