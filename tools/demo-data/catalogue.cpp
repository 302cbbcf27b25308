// Catalogue lookups, the lyrics file, and the generator of large synthetic catalogues.
#include "demo_data/catalogue.h"

#include <QDateTime>
#include <algorithm>

#include "demo_data/cp1251.h"

using namespace Qt::Literals::StringLiterals;

namespace singara::demo {
namespace {

// The lists are kept in ascending site numbers, so a lookup is a binary search; large synthetic
// catalogues make these lookups hot.
template <typename T>
const T* FindBySiteNumber(const std::vector<T>& items, int site_number) {
  // The search gives the first item whose number is not below the one asked for, so a match must
  // still be confirmed. With numbers 1, 3, 7, asking for 5 lands on 7 and gives null; asking for 9
  // gives end(), which must be tested before it is dereferenced. The pointer refers into the
  // vector and is good only until that vector changes.
  auto it = std::lower_bound(items.begin(), items.end(), site_number,
                             [](const T& x, int n) { return x.site_number < n; });
  return it != items.end() && it->site_number == site_number ? &*it : nullptr;
}

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, bound); bound > 0.
  int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
  // Both ends are included: between(2, 4) is 2 + below(3), so 2, 3 or 4. `high` must not be less
  // than `low`, or the bound is no longer positive.
  int between(int low, int high) { return low + below(high - low + 1); }

 private:
  std::uint64_t state_;
};

// Words of the synthetic catalogue: two to four open syllables, so the lyrics search has a realistic
// mix of short and long words that repeat across songs.
class WordMaker {
 public:
  // Filling the vocabulary already draws from the shared generator, so the words depend on its
  // state at construction. The generator is held by reference and must outlive this object.
  explicit WordMaker(Random& random) : random_(random) {
    static const char16_t* const kOnsets[] = {u"б", u"в", u"г", u"д", u"ж", u"з", u"к", u"л",  u"м",
                                              u"н", u"п", u"р", u"с", u"т", u"ч", u"ш", u"тр", u"ст"};
    static const char16_t* const kVowels[] = {u"а", u"о", u"у", u"и", u"е", u"я", u"ё", u"ы"};
    for (int i = 0; i < 600; ++i) {
      QString w;
      int count = random_.between(2, 4);
      for (int s = 0; s < count; ++s) {
        w += QString::fromUtf16(kOnsets[random_.below(std::size(kOnsets))]);
        w += QString::fromUtf16(kVowels[random_.below(std::size(kVowels))]);
      }
      // One word in three gets a closing consonant. Lengths thus run from 4 letters (two syllables
      // of 2) to 13 (four of 3, plus this one).
      if (random_.below(3) == 0) w += u'н';
      vocabulary_.push_back(w);
    }
  }
  QString word() {
    return vocabulary_[static_cast<size_t>(random_.below(static_cast<int>(vocabulary_.size())))];
  }
  QString capitalized() {
    QString w = word();
    // The first letter exists because every vocabulary word has at least two syllables.
    w[0] = w[0].toUpper();
    return w;
  }
  QString phrase(int words) {
    QString s = capitalized();
    for (int i = 1; i < words; ++i) s += u' ' + word();
    return s;
  }

 private:
  Random& random_;
  std::vector<QString> vocabulary_;
};

}  // namespace

// Groups share this list with performers, so a group's number finds its node too; `group` tells
// them apart.
const Performer* Catalogue::performer(int site_number) const {
  return FindBySiteNumber(performers, site_number);
}
const Author* Catalogue::lyricist(int site_number) const { return FindBySiteNumber(lyricists, site_number); }
const Author* Catalogue::composer(int site_number) const { return FindBySiteNumber(composers, site_number); }
const Song* Catalogue::song(int site_number) const { return FindBySiteNumber(songs, site_number); }

QString DayFirst(const QDateTime& when) { return when.toString(u"dd.MM.yyyy hh:mm:ss"_s); }

QByteArray LyricsFile(const Song& song) {
  QByteArray out;
  // An empty entry comes out as a bare CR LF, which keeps the blank line between verses.
  for (const QString& line : song.lyrics) {
    out += ToCp1251(line);
    out += "\r\n";
  }
  return out;
}

QString PerformerName(const Catalogue& catalogue, const Song& song) {
  const Performer* p = catalogue.performer(song.performer);
  return p ? p->name : QString();
}

Catalogue SyntheticCatalogue(int song_count, std::uint64_t seed, int server_digit) {
  song_count = std::max(song_count, 1);
  // The server digit enters the seed, so servers sharing a seed get different words and songs:
  // seed 1 gives 1000004 for digit 1 and 1000005 for digit 2. Everything below draws from this one
  // stream, so adding, removing or moving a draw changes all that follows it.
  Random random(seed * 1000003ull + static_cast<std::uint64_t>(server_digit));
  WordMaker words(random);

  Catalogue c;
  c.server_digit = server_digit;
  c.description = u"Синтетический сайт %1"_s.arg(server_digit);
  const QDateTime start(QDate(2020, 1, 1), QTime(9, 0), Qt::UTC);

  // Site numbers: groups 1..G, performers G+1..G+P; every key stays 16-bit.
  const int groups = std::clamp(song_count / 200, 1, 20);
  // Groups and performers share one number range, so the cap leaves room for the groups: with 20
  // groups at most 3255 performers, the last numbered 3275. Its key with digit 9 is 32759, still
  // within 16 bits. For 1000 songs the counts are 5 groups, 125 performers, 83 lyricists and 66
  // composers.
  const int performers = std::clamp(song_count / 8, 1, kMaxSiteNumber16 - groups);
  const int lyricists = std::clamp(song_count / 12, 1, kMaxSiteNumber16);
  const int composers = std::clamp(song_count / 15, 1, kMaxSiteNumber16);

  for (int g = 1; g <= groups; ++g) c.performers.push_back({g, 0, true, u"Группа "_s + words.capitalized()});
  for (int p = 1; p <= performers; ++p) {
    // Performers are dealt to the groups in turn: with 5 groups, performers 1 to 5 go to groups 1
    // to 5 and the 6th to group 1 again. Adding them after the groups keeps the list ascending, as
    // the lookups need.
    c.performers.push_back({groups + p, 1 + (p - 1) % groups, false, words.phrase(random.between(1, 3))});
  }
  for (int a = 1; a <= lyricists; ++a) c.lyricists.push_back({a, words.capitalized() + u" (слова)"_s});
  for (int a = 1; a <= composers; ++a) c.composers.push_back({a, words.capitalized() + u" (музыка)"_s});

  c.songs.reserve(static_cast<size_t>(song_count));
  for (int n = 1; n <= song_count; ++n) {
    Song s;
    s.site_number = n;
    s.title = words.phrase(random.between(1, 4));
    // The offset skips the group nodes: with 5 groups and 125 performers the result is 6 to 130.
    s.performer = groups + random.between(1, performers);
    s.lyricist = random.between(1, lyricists);
    s.composer = random.between(1, composers);
    // Songs appear in site-number order, a few hours apart.
    s.appeared = start.addSecs(static_cast<qint64>(n) * 3 * 3600 + random.below(3600));
    // The file is dated between one hour and 30 days before the song appeared, so file dates need
    // not follow site-number order.
    s.file_date = s.appeared.addSecs(-random.between(3600, 30 * 24 * 3600));
    int verses = random.between(1, 3);
    for (int v = 0; v < verses; ++v) {
      // The separator goes only before the second and later verses, so the lyrics neither begin
      // nor end with an empty entry.
      if (v > 0) s.lyrics.push_back(QString());
      int lines = random.between(2, 4);
      for (int l = 0; l < lines; ++l) s.lyrics.push_back(words.phrase(random.between(3, 6)));
    }
    c.songs.push_back(std::move(s));
  }
  // The last song is the latest, because the three-hour step exceeds the random part of under an
  // hour. back() is valid because the count was raised to at least 1.
  c.newest = c.songs.back().appeared.addSecs(600);
  return c;
}

}  // namespace singara::demo
