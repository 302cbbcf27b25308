// Tests of the demo catalogues and their files: catalogue integrity under the key rule, the lyrics
// file, Windows-1251 conversion, syllables, and the karaoke files read back as Standard MIDI Files.
#include <gtest/gtest.h>

#include <QSet>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "demo_data/catalogue.h"
#include "demo_data/cp1251.h"
#include "demo_data/kar.h"

using namespace Qt::Literals::StringLiterals;
using namespace singara::demo;

namespace {

// ---- A Standard MIDI File reader, as a player reads one ----

struct MidiEvent {
  // Counted from the start of the track: the reader has already added up the delta times, so ticks
  // of different tracks compare directly.
  std::uint32_t tick = 0;
  std::uint8_t status = 0;  // 0xFF for meta events
  std::uint8_t metaType = 0;
  // For a meta event the type and length are already stripped off; a channel event has one or two
  // bytes here, depending on its status.
  QByteArray data;  // meta payload, or the channel event's data bytes
};

// The result of ParseSmf. Tracks keep their order in the file, and the karaoke test relies on that
// to find words, melody, accompaniment and drums by index.
struct MidiFile {
  int format = -1;
  int division = 0;
  std::vector<std::vector<MidiEvent>> tracks;
};

// Parses the whole file or fails with the reason; every length must add up exactly.
std::optional<MidiFile> ParseSmf(const QByteArray& bytes, std::string* error) {
  // Stores the reason and hands back an empty optional, so each check can end the parse in a
  // single return statement. The error pointer must not be null.
  auto fail = [&](const std::string& why) {
    *error = why;
    return std::optional<MidiFile>();
  };
  // The cast matters where char is signed: without it a byte such as 0xFF would come out negative
  // and spoil the shifts and comparisons. Callers check the range before they read.
  auto u8 = [&](qsizetype at) { return static_cast<std::uint8_t>(bytes[at]); };
  // Reads a big-endian number of up to four bytes, most significant first: 00 00 01 E0 gives 480.
  auto be = [&](qsizetype at, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | u8(at + i);
    return v;
  };
  // The size test must come first, as the reads after it rely on 14 bytes being there: the 4-byte
  // mark, the 4-byte length and 6 bytes of header data. A header of another length is refused.
  if (bytes.size() < 14 || !bytes.startsWith("MThd") || be(4, 4) != 6) return fail("bad header chunk");
  MidiFile f;
  f.format = static_cast<int>(be(8, 2));
  const std::uint32_t track_count = be(10, 2);
  f.division = static_cast<int>(be(12, 2));
  qsizetype pos = 14;
  while (pos < bytes.size()) {
    // Fewer than 8 bytes cannot hold a chunk's mark and length, so stray bytes after the last
    // track fail here too.
    if (bytes.size() - pos < 8 || bytes.mid(pos, 4) != "MTrk") return fail("bad track chunk header");
    // Worked out while pos still points at the chunk's mark: a track at offset 14 with length 100
    // ends at 14 + 8 + 100 = 122. All reads inside the track are checked against this end, not
    // against the end of the file.
    const qsizetype end = pos + 8 + be(pos + 4, 4);
    if (end > bytes.size()) return fail("track chunk runs past the file");
    pos += 8;
    std::vector<MidiEvent> events;
    // Time, running status and the end mark are declared inside the loop, so every track starts at
    // tick 0 and cannot borrow a status byte from the track before it.
    std::uint32_t tick = 0;
    std::uint8_t running = 0;
    bool ended = false;
    // Reads a variable-length number: seven bits per byte, with the high bit set while more bytes
    // follow. 0x81 0x48 gives 1 * 128 + 72 = 200. It fails, leaving *out unset, when the track
    // ends in the middle or a fourth byte still announces another.
    auto vlq = [&](std::uint32_t* out) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        std::uint8_t b = u8(pos++);
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
          *out = v;
          return true;
        }
      }
      return false;
    };
    while (pos < end) {
      // Tested at the top of each round, so even one byte left in the chunk after the end-of-track
      // event is an error.
      if (ended) return fail("events after end of track");
      std::uint32_t delta;
      if (!vlq(&delta)) return fail("bad delta time");
      tick += delta;
      if (pos >= end) return fail("event missing");
      MidiEvent e;
      e.tick = tick;
      // Only looked at, not consumed: under running status this byte is already the event's first
      // data byte.
      std::uint8_t b = u8(pos);
      if (b == 0xFF) {
        ++pos;
        if (pos >= end) return fail("meta type missing");
        e.status = 0xFF;
        e.metaType = u8(pos++);
        std::uint32_t len;
        // The order matters, because len has a value only once vlq has succeeded. A length of zero
        // is fine and gives an empty payload.
        if (!vlq(&len) || pos + len > end) return fail("meta length runs past the track");
        e.data = bytes.mid(pos, len);
        pos += len;
        // Meta type 0x2F ends the track. The event itself is still stored with the others.
        if (e.metaType == 0x2F) ended = true;
      } else {
        // A byte with the high bit set is a new status and is consumed; otherwise the last status
        // applies again and pos stays on the data. After 90 3C 64, a following 3C 00 is read as a
        // second 0x90 event.
        if (b & 0x80) {
          running = b;
          ++pos;
        } else if (!running) {
          return fail("data byte without status");
        }
        e.status = running;
        const int kind = running & 0xF0;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
        // events carry two.
        const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (kind == 0xF0) return fail("system exclusive not expected");
        if (pos + dataBytes > end) return fail("channel event runs past the track");
        e.data = bytes.mid(pos, dataBytes);
        // MIDI data bytes have seven bits. A high bit here means that a status byte stands where
        // data was due, as happens when an event is cut short.
        for (char c : e.data) {
          if (static_cast<std::uint8_t>(c) & 0x80) return fail("data byte with the high bit");
        }
        pos += dataBytes;
      }
      events.push_back(e);
    }
    if (!ended) return fail("track without end-of-track event");
    f.tracks.push_back(std::move(events));
  }
  // The loop reads chunks until the bytes run out, so the header's count is compared only at the
  // end and catches both missing and surplus tracks.
  if (f.tracks.size() != track_count) return fail("track count differs from the header");
  return f;
}

// Collects the text events (meta type 0x01) of all tracks, decoded from Windows-1251. They come
// track by track, in file order, and are not merged by time.
std::vector<QString> TextEvents(const MidiFile& f) {
  std::vector<QString> out;
  for (const auto& track : f.tracks) {
    for (const MidiEvent& e : track) {
      if (e.status == 0xFF && e.metaType == 0x01) out.push_back(FromCp1251(e.data));
    }
  }
  return out;
}

// The sung lines as a karaoke player shows them: "\" and "/" start a line, the rest follows on.
QStringList ShownLines(const std::vector<QString>& texts) {
  // The pieces "\Ка", "лин", "ка," become the single line "Калинка,". Pieces starting with "@" are
  // information tags and are skipped; a piece that comes before any line has started is dropped.
  QStringList lines;
  for (const QString& t : texts) {
    if (t.startsWith(u'@')) continue;
    if (t.startsWith(u'\\') || t.startsWith(u'/')) {
      lines.push_back(t.mid(1));
    } else if (!lines.isEmpty()) {
      lines.back() += t;
    }
  }
  return lines;
}

// Samples for digits 1 to 9, then synthetic catalogues of 1, 300 and 5000 songs. The smallest
// tries the lower limit; the largest has song keys beyond 16 bits, which is why the tests below
// limit only the keys of performers and authors.
std::vector<Catalogue> CatalogueCases() {
  std::vector<Catalogue> out;
  for (int digit = 1; digit <= 9; ++digit) out.push_back(SampleCatalogue(digit));
  out.push_back(SyntheticCatalogue(1, 7, 0));
  out.push_back(SyntheticCatalogue(300, 7, 4));
  out.push_back(SyntheticCatalogue(5000, 11, 9));
  return out;
}

// ---- Catalogue integrity ----

TEST(DemoCatalogue, EveryCatalogueKeepsTheKeyRuleAndItsReferences) {
  for (const Catalogue& c : CatalogueCases()) {
    SCOPED_TRACE(c.description.toStdString() + " with " + std::to_string(c.songs.size()) + " songs");
    ASSERT_FALSE(c.songs.empty());
    std::set<int> performer_numbers;
    bool groups_done = false;
    for (const Performer& p : c.performers) {
      // The last element of the set is the highest number so far, so this demands strictly rising
      // numbers.
      EXPECT_TRUE(performer_numbers.empty() || p.site_number > *performer_numbers.rbegin())
          << "ascending numbers";
      EXPECT_TRUE(performer_numbers.insert(p.site_number).second) << "performer twice: " << p.site_number;
      // Compares addresses: the lookup must return the very element in the list, which would fail
      // if an earlier entry had the same number.
      EXPECT_EQ(c.performer(p.site_number), &p);
      EXPECT_FALSE(p.group && groups_done) << "groups come first";
      // Turns true at the first performer that is not a group and stays so; any group after that
      // fails the check above.
      groups_done = groups_done || !p.group;
      EXPECT_GT(p.site_number, 0);
      // The largest signed 16-bit value. The key is the site number with the server digit
      // appended, so the highest number that passes is 3275 for digit 9.
      EXPECT_LE(SiteKey(p.site_number, c.server_digit), 32767);
      if (p.group) {
        EXPECT_EQ(p.parent_site_number, 0);
      } else {
        const Performer* parent = c.performer(p.parent_site_number);
        // ASSERT rather than EXPECT, because the next check reads through the pointer.
        ASSERT_NE(parent, nullptr) << p.name.toStdString();
        EXPECT_TRUE(parent->group);
      }
    }
    for (const auto* list : {&c.lyricists, &c.composers}) {
      std::set<int> numbers;
      for (const Author& a : *list) {
        EXPECT_TRUE(numbers.empty() || a.site_number > *numbers.rbegin()) << "ascending numbers";
        EXPECT_TRUE(numbers.insert(a.site_number).second);
        EXPECT_LE(SiteKey(a.site_number, c.server_digit), 32767);
      }
    }
    // Starting at 0 also demands that the first song number be positive.
    int previous = 0;
    for (const Song& s : c.songs) {
      EXPECT_GT(s.site_number, previous) << "songs in ascending site numbers";
      previous = s.site_number;
      EXPECT_EQ(c.song(s.site_number), &s);
      const Performer* p = c.performer(s.performer);
      ASSERT_NE(p, nullptr);
      EXPECT_FALSE(p->group) << "a song belongs to a performer, not a group";
      EXPECT_NE(c.lyricist(s.lyricist), nullptr);
      EXPECT_NE(c.composer(s.composer), nullptr);
      EXPECT_TRUE(s.appeared.isValid() && s.file_date.isValid());
      EXPECT_LE(s.appeared, c.newest);
      EXPECT_FALSE(s.lyrics.isEmpty());
    }
    // Numbers outside the list, one below the first song and one past the last, must give null and
    // not a neighbouring song.
    EXPECT_EQ(c.song(0), nullptr);
    EXPECT_EQ(c.song(previous + 1), nullptr);
  }
}

// Names and titles travel in page lines and quoted record fields, in Windows-1251.
TEST(DemoCatalogue, TextsFitTheSitePages) {
  for (const Catalogue& c : CatalogueCases()) {
    std::vector<QString> names;
    for (const Performer& p : c.performers) names.push_back(p.name);
    for (const Author& a : c.lyricists) names.push_back(a.name);
    for (const Author& a : c.composers) names.push_back(a.name);
    for (const QString& n : names) {
      EXPECT_FALSE(n.isEmpty());
      EXPECT_FALSE(n.contains(u'"')) << "a quoted record field cannot hold a double quote: "
                                     << n.toStdString();
      EXPECT_FALSE(n.contains(u'\r') || n.contains(u'\n'));
      EXPECT_TRUE(FitsCp1251(n)) << n.toStdString();
    }
    for (const Song& s : c.songs) {
      EXPECT_TRUE(FitsCp1251(s.title) && !s.title.contains(u'\n') && !s.title.trimmed().isEmpty());
      for (const QString& line : s.lyrics) {
        EXPECT_TRUE(FitsCp1251(line)) << line.toStdString();
        // Lyrics lines may not contain the opening preformatted tag or the closing html tag, in
        // upper or lower case. The closing preformatted tag is refused only where it makes up the
        // whole line.
        EXPECT_FALSE(line.contains(u"<pre>"_s, Qt::CaseInsensitive) ||
                     line.contains(u"</html>"_s, Qt::CaseInsensitive));
        EXPECT_NE(line, u"</pre>"_s);
      }
    }
  }
}

TEST(DemoCatalogue, SampleIsLargeEnoughAndTriesTheEdges) {
  const Catalogue c = SampleCatalogue(1);
  int groups = 0, performers = 0;
  // The conditional picks which of the two counters is incremented.
  for (const Performer& p : c.performers) (p.group ? groups : performers)++;
  // These are lower bounds, so songs and performers can be added freely. The table now has 24
  // songs, 11 performers and 3 groups.
  EXPECT_GE(c.songs.size(), 20u);
  EXPECT_GE(performers, 10);
  EXPECT_GE(groups, 2);
  QSet<int> singing;
  for (const Song& s : c.songs) singing.insert(s.performer);
  EXPECT_GE(singing.size(), 10) << "at least ten performers have songs";
  // The largest 16-bit site number, a four-digit one, is present.
  ASSERT_NE(c.song(kMaxSiteNumber16), nullptr);
  // 3275 * 10 + 9 = 32759; the next number, 3276, would give 32769 and overflow 16 bits.
  EXPECT_EQ(SiteKey(kMaxSiteNumber16, 9), 32759);
  // Titles the downloader must turn into file names, and a name with a comma for the quoted fields.
  auto has_title = [&](QChar ch) {
    return std::any_of(c.songs.begin(), c.songs.end(), [&](const Song& s) { return s.title.contains(ch); });
  };
  EXPECT_TRUE(has_title(u'?') && has_title(u'/') && has_title(u'"'));
  EXPECT_TRUE(std::any_of(c.performers.begin(), c.performers.end(),
                          [](const Performer& p) { return p.name.contains(u','); }));
}

TEST(DemoCatalogue, MirrorsCarryPartOfTheMainServerUnderTheSameNumbers) {
  const Catalogue main = SampleCatalogue(1);
  const Catalogue mirror = SampleCatalogue(3);
  ASSERT_FALSE(mirror.songs.empty());
  EXPECT_LT(mirror.songs.size(), main.songs.size());
  for (const Song& s : mirror.songs) {
    // Looked up by number, not by position: the mirror's second song is the main server's fourth.
    const Song* same = main.song(s.site_number);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->title, s.title);
  }
  EXPECT_LT(mirror.newest, main.newest);
  // The key is the site number times ten plus the server digit, so one song has a different key on
  // each server.
  EXPECT_EQ(SiteKey(125, 1), 1251);
  EXPECT_EQ(SiteKey(125, 2), 1252);
}

TEST(DemoCatalogue, SyntheticIsDeterministicAndProportional) {
  // Two catalogues from the same arguments and one that differs only in the seed, 43 instead of
  // 42.
  const Catalogue a = SyntheticCatalogue(2400, 42, 1);
  const Catalogue b = SyntheticCatalogue(2400, 42, 1);
  const Catalogue other = SyntheticCatalogue(2400, 43, 1);
  ASSERT_EQ(a.songs.size(), 2400u);
  ASSERT_EQ(a.songs.size(), b.songs.size());
  for (size_t i = 0; i < a.songs.size(); ++i) {
    ASSERT_EQ(a.songs[i].title, b.songs[i].title);
    ASSERT_EQ(a.songs[i].lyrics, b.songs[i].lyrics);
    ASSERT_EQ(a.songs[i].performer, b.songs[i].performer);
  }
  // The same song and performer name must give the same file, byte for byte.
  EXPECT_EQ(KarFile(a.songs[5], u"x"_s), KarFile(b.songs[5], u"x"_s));
  int differing = 0;
  // Each comparison adds 0 or 1. The check below leaves room for titles that two seeds happen to
  // share.
  for (size_t i = 0; i < a.songs.size(); ++i) differing += a.songs[i].title != other.songs[i].title;
  EXPECT_GT(differing, 2000);
  // About one performer per 8 songs, one lyricist per 12, one composer per 15.
  EXPECT_EQ(a.lyricists.size(), 200u);
  // 2400 / 15 = 160, and for performers 2400 / 8 = 300; the 12 added below are the groups, which
  // share the performers' list.
  EXPECT_EQ(a.composers.size(), 160u);
  EXPECT_EQ(a.performers.size(), 300u + 12u);
  // A huge catalogue keeps its authors 16-bit.
  const Catalogue big = SyntheticCatalogue(60000, 1, 9);
  // The lists ascend, so the last entry has the highest number and its key stands for all the
  // others.
  EXPECT_LE(SiteKey(big.performers.back().site_number, 9), 32767);
  EXPECT_LE(SiteKey(big.lyricists.back().site_number, 9), 32767);
  EXPECT_EQ(big.songs.back().site_number, 60000);
}

// ---- Files ----

TEST(DemoFiles, LyricsFileIsWindows1251WithCrLf) {
  Song s;
  s.lyrics = {u"Ёлка"_s, QString(), u"ёж"_s};
  // Every line ends with CR LF, the last one too, and an empty lyrics line becomes a bare CR LF.
  EXPECT_EQ(LyricsFile(s), QByteArray("\xA8\xEB\xEA\xE0\r\n\r\n\xB8\xE6\r\n"));
}

TEST(DemoFiles, Cp1251RoundTripsItsRepertoireAndMarksTheRest) {
  // The literal is split before the 1 because a hex escape takes in all hex digits that follow, so
  // the digit would otherwise become part of the escape.
  EXPECT_EQ(ToCp1251(u"«Ёж» — №1 €"_s), QByteArray("\xAB\xA8\xE6\xBB \x97 \xB9"
                                                   "1 \x88"));
  // A character outside the code page becomes a question mark, so the text keeps its length.
  EXPECT_EQ(ToCp1251(u"a☃b"_s), QByteArray("a?b"));
  EXPECT_FALSE(FitsCp1251(u"☃"_s));
  EXPECT_TRUE(FitsCp1251(u"Где же ты, мой сад?"_s));
  QByteArray every;
  for (int b = 0; b < 256; ++b) every.append(static_cast<char>(b));
  QString decoded = FromCp1251(every);
  EXPECT_EQ(decoded.size(), 256);
  // Byte 0x98 is unassigned in Windows-1251 and decodes to the replacement character. That cannot
  // be turned back, so the byte is put right by hand before the two arrays are compared.
  EXPECT_EQ(decoded[0x98], QChar(0xFFFD));
  QByteArray back = ToCp1251(decoded);
  back[0x98] = static_cast<char>(0x98);
  EXPECT_EQ(back, every);
}

TEST(DemoFiles, SyllablesOfTheWordsTrack) {
  // The cases fix the splitting rules: й and ь stay with the syllable before them, of two or more
  // consonants the first closes a syllable (сес-тра), neighbouring vowels part (сто-ишь), a hyphen
  // stays at the end of its syllable, and a word without vowels stays whole.
  const std::vector<std::pair<QString, QStringList>> cases = {
      {u"Калинка,"_s, {u"Ка"_s, u"лин"_s, u"ка,"_s}},
      {u"берёза"_s, {u"бе"_s, u"рё"_s, u"за"_s}},
      {u"Зорька"_s, {u"Зорь"_s, u"ка"_s}},
      {u"Майка"_s, {u"Май"_s, u"ка"_s}},
      {u"тонна"_s, {u"тон"_s, u"на"_s}},
      {u"сестра"_s, {u"сес"_s, u"тра"_s}},
      {u"полным-полна"_s, {u"пол"_s, u"ным-"_s, u"пол"_s, u"на"_s}},
      {u"стоишь"_s, {u"сто"_s, u"ишь"_s}},
      {u"в"_s, {u"в"_s}},
      {u"—"_s, {u"—"_s}},
      {u"Ах,"_s, {u"Ах,"_s}},
  };
  for (const auto& [word, expected] : cases) {
    EXPECT_EQ(syllables(word), expected) << word.toStdString();
    // Nothing may be lost or added, since a player puts the words together from these pieces.
    EXPECT_EQ(syllables(word).join(QString()), word);
  }
}

TEST(DemoFiles, KaraokeFilesAreStandardMidiWithTheirLyrics) {
  // Each pair holds a copy of the catalogue but a pointer into the original's songs, so sample and
  // synthetic must outlive this list.
  std::vector<std::pair<Catalogue, const Song*>> songs;
  const Catalogue sample = SampleCatalogue(1);
  const Catalogue synthetic = SyntheticCatalogue(40, 3, 2);
  for (const Song& s : sample.songs) songs.emplace_back(sample, &s);
  // Every 13th of the 40 songs: indexes 0, 13, 26 and 39.
  for (size_t i = 0; i < synthetic.songs.size(); i += 13) songs.emplace_back(synthetic, &synthetic.songs[i]);

  for (const auto& [catalogue, song] : songs) {
    SCOPED_TRACE(song->title.toStdString());
    const QString performer = PerformerName(catalogue, *song);
    const QByteArray bytes = KarFile(*song, performer);
    std::string error;
    const std::optional<MidiFile> midi = ParseSmf(bytes, &error);
    ASSERT_TRUE(midi.has_value()) << error;
    EXPECT_EQ(midi->format, 1);
    EXPECT_GT(midi->division, 0);
    // Tracks are read by index from here on: 0 has the tempo, 1 the words, 2 the melody, 3 bass
    // and chords, 4 the drums. ASSERT stops the test before a missing track is read.
    ASSERT_EQ(midi->tracks.size(), 5u);

    bool tempo = false;
    for (const MidiEvent& e : midi->tracks[0])
      tempo |= e.status == 0xFF && e.metaType == 0x51 && e.data.size() == 3;
    EXPECT_TRUE(tempo);

    const std::vector<QString> texts = TextEvents(*midi);
    auto has = [&](const QString& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has(u"@LRUS"_s));
    EXPECT_TRUE(has(u"@T"_s + song->title));
    EXPECT_TRUE(has(u"@T"_s + performer));

    // The words track shows exactly the lyrics lines; a verse opens with "\".
    QStringList expected;
    // Blank lines show nothing and are left out, and a run of spaces counts as one, because the
    // words are sung one by one.
    for (const QString& line : song->lyrics) {
      if (!line.trimmed().isEmpty()) expected.push_back(line.split(u' ', Qt::SkipEmptyParts).join(u' '));
    }
    EXPECT_EQ(ShownLines(texts), expected);
    int verses = 0;
    for (const QString& t : texts) verses += t.startsWith(u'\\');
    // Every empty lyrics line opens one more verse, so a song with one empty line must have two
    // texts that start with a backslash.
    EXPECT_EQ(verses, song->lyrics.count(QString()) + 1);

    // The music under the melody: bass and chords on channel 2, drums on channel 10, each
    // playing until the bar of the last syllable, every note released.
    std::uint32_t last_syllable = 0;
    // Ticks never fall within a track, so the last match is the latest syllable. Tags starting
    // with "@" are not sung.
    for (const MidiEvent& e : midi->tracks[1])
      if (e.status == 0xFF && e.metaType == 0x01 && !e.data.startsWith('@')) last_syllable = e.tick;
    // Track index and channel as stored in the status byte, which counts from 0: channels 2 and 10
    // are 1 and 9.
    for (const auto& [track, channel] : {std::pair{3, 1}, std::pair{4, 9}}) {
      std::map<int, int> held;
      std::uint32_t last_note = 0;
      int notes = 0;
      for (const MidiEvent& e : midi->tracks[static_cast<size_t>(track)]) {
        // Meta events have status 0xFF, whose low bits are not a channel.
        if (e.status >= 0xF0) continue;
        EXPECT_EQ(e.status & 0x0F, channel) << "track " << track;
        const int kind = e.status & 0xF0;
        if (kind == 0x90 && static_cast<std::uint8_t>(e.data[1]) > 0) {
          ++held[e.data[0]];
          last_note = e.tick;
          ++notes;
        } else if (kind == 0x80) {
          --held[e.data[0]];
        }
      }
      EXPECT_GT(notes, 8) << "track " << track;
      // 480 * 4 is 1920 ticks, one bar of four beats at 480 ticks each. With the last syllable at
      // tick 9600, the last note must strike at 7680 or later.
      EXPECT_GE(last_note + 480 * 4, last_syllable) << "track " << track;
      for (const auto& [key, count] : held) EXPECT_EQ(count, 0) << "track " << track << " key " << key;
    }

    // Every note that starts also stops, on the same key, later, and each note carries a syllable.
    std::map<int, std::uint32_t> sounding;
    int notes = 0;
    for (const MidiEvent& e : midi->tracks[2]) {
      const int kind = e.status & 0xF0;
      // Meta events can have no data, as at the end of a track, so the first byte is read only
      // when there is one.
      const int key = e.data.isEmpty() ? -1 : static_cast<int>(e.data[0]);
      if (kind == 0x90 && static_cast<std::uint8_t>(e.data[1]) > 0) {
        // The melody is stricter than the accompaniment above: a key may not be struck again while
        // it still sounds.
        EXPECT_EQ(sounding.count(key), 0u) << "a key struck twice without release";
        sounding[key] = e.tick;
        ++notes;
      } else if (kind == 0x80 || (kind == 0x90 && e.data[1] == 0)) {
        // ASSERT, because the map's [] in the next check would otherwise create an entry for a key
        // that was never struck.
        ASSERT_EQ(sounding.count(key), 1u);
        EXPECT_GT(e.tick, sounding[key]);
        sounding.erase(key);
      }
    }
    EXPECT_TRUE(sounding.empty());
    // Each syllable shows exactly when its note strikes.
    std::vector<std::uint32_t> syllable_ticks, note_ticks;
    for (const MidiEvent& e : midi->tracks[1]) {
      if (e.status == 0xFF && e.metaType == 0x01 && !e.data.startsWith('@')) syllable_ticks.push_back(e.tick);
    }
    for (const MidiEvent& e : midi->tracks[2]) {
      if ((e.status & 0xF0) == 0x90 && e.data[1] != 0) note_ticks.push_back(e.tick);
    }
    EXPECT_EQ(static_cast<int>(note_ticks.size()), notes);
    // Comparing the whole lists checks the number of syllables, their order and each tick at once.
    EXPECT_EQ(syllable_ticks, note_ticks);
  }
}

TEST(DemoFiles, DamagedMidiIsToldApartByTheReader) {
  // Guards the reader above: it must refuse what a player would refuse.
  const Catalogue c = SampleCatalogue(1);
  const QByteArray good = KarFile(c.songs[0], u"x"_s);
  std::string error;
  ASSERT_TRUE(ParseSmf(good, &error).has_value());
  // With the last byte gone, the last track's stated length runs past the file.
  EXPECT_FALSE(ParseSmf(good.left(good.size() - 1), &error).has_value());
  QByteArray longer = good;
  longer[21] = static_cast<char>(longer[21] + 1);  // the first track's length, low byte
  // The first track now takes in the first byte of the next chunk, which the reader meets after
  // the end-of-track event and refuses.
  EXPECT_FALSE(ParseSmf(longer, &error).has_value());
}

}  // namespace
