// The song catalogue of the demo song site and of new installations.
//
// A catalogue is what one song server offers: its performer tree (first-level group nodes with
// performers under them), its lyricists and composers, and its songs with their lyrics. Everything
// is numbered by the server's own site numbers; the song base stores them under keys made by the
// key rule (site number × 10 + server digit, see SiteKey).
//
// Two sources fill a catalogue: SampleCatalogue, the hand-written sample songs (public-domain
// folk texts and lines of our own), and SyntheticCatalogue, a large generated one for benchmarks.
// Both are deterministic: the same arguments give the same catalogue, byte for byte, on every
// machine. The functions are pure and may be called from any thread.
//
// Used by the demo site (tools/demo-site) and by the setup tool that builds new installations.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace singara::demo {

// The largest site number whose key fits a 16-bit signed field for every server digit 0..9.
inline constexpr int kMaxSiteNumber16 = 3275;

// A node of the performer tree: a first-level group (parent_site_number 0) or a performer.
struct Performer {
  int site_number = 0;
  int parent_site_number = 0;  // 0 for a first-level group
  bool group = false;          // a first-level group node, not a performer
  QString name;
};

// A lyricist or a composer.
struct Author {
  int site_number = 0;
  QString name;
};

struct Song {
  int site_number = 0;
  QString title;
  int performer = 0;    // site number of a performer (never of a group)
  int lyricist = 0;     // site number of a lyricist
  int composer = 0;     // site number of a composer
  QDateTime appeared;   // when the song appeared on the server (UTC, second precision)
  QDateTime file_date;  // date of the song's file on the server
  QStringList lyrics;   // one lyrics line per entry; an empty entry separates verses
};

struct Catalogue {
  int server_digit = 1;
  QString description;  // the server's display name
  QDateTime newest;     // the server's date of newest data
  // Every list is in ascending site numbers; the performer tree lists its groups first.
  std::vector<Performer> performers;
  std::vector<Author> lyricists;
  std::vector<Author> composers;
  std::vector<Song> songs;

  // Lookups by site number (binary search); nullptr when absent.
  const Performer* performer(int site_number) const;
  const Author* lyricist(int site_number) const;
  const Author* composer(int site_number) const;
  const Song* song(int site_number) const;
};

// The key rule of all site data: site number × 10 + server digit.
constexpr std::int32_t SiteKey(std::int32_t site_number, int server_digit) {
  return site_number * 10 + server_digit;
}

// The sample catalogue of server `server_digit` (1..9). Server 1 carries every sample song; server k
// from 2 on is a partial mirror that carries the songs at every k-th position, under the same site
// numbers. All servers list the whole performer tree and all authors. At least 20 songs by at least
// 10 performers in 3 groups; every key fits 16 bits for every digit.
Catalogue SampleCatalogue(int server_digit = 1);

// A generated catalogue of `song_count` songs (at least 1), with performers, lyricists and composers
// in proportion (about one performer per 8 songs, one lyricist per 12, one composer per 15, each
// capped so its keys stay 16-bit), titles and lyrics made of generated Russian-looking words, all
// derived from `seed`. Song site numbers run from 1 to song_count, so songs above kMaxSiteNumber16
// get keys that only 32-bit fields hold.
Catalogue SyntheticCatalogue(int song_count, std::uint64_t seed, int server_digit = 1);

// One row of the song servers table for an installation that downloads from the demo site.
struct ServerRow {
  int digit = 0;        // the server digit
  QString description;  // the server's display name
  QString address;      // its root address, ending in "/"
};

// The server rows matching a demo site started with --port first_port --servers count: server k
// (1-based) has digit k and the address "http://127.0.0.1:" + (first_port + k − 1) + "/".
std::vector<ServerRow> DemoServers(int first_port, int count);

// A date and time written day first, as the site writes them: "dd.MM.yyyy hh:mm:ss".
QString DayFirst(const QDateTime& when);

// The lyrics file of a song: its lines in Windows-1251, each followed by CR LF.
QByteArray LyricsFile(const Song& song);

// The performer's name for a song, or an empty text when the catalogue lacks it.
QString PerformerName(const Catalogue& catalogue, const Song& song);

}  // namespace singara::demo
