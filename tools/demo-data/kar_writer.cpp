// The karaoke file writer: a Standard MIDI File, format 1, five tracks: tempo, words, melody,
// bass and chords (channel 2), drums (channel 10).
#include <QChar>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "demo_data/cp1251.h"
#include "demo_data/kar.h"

using namespace Qt::Literals::StringLiterals;

namespace singara::demo {
namespace {

constexpr int kTicksPerQuarter = 480;

bool IsVowel(QChar c) {
  static const QString kVowels = u"аеёиоуыэюяАЕЁИОУЫЭЮЯaeiouyAEIOUY"_s;
  return kVowels.contains(c);
}

bool StaysWithEarlier(QChar c) {
  c = c.toLower();
  return c == u'й' || c == u'ь' || c == u'ъ';
}

// One track's events, kept as raw bytes with their delta times.
class Track {
 public:
  void meta(std::uint32_t delta, std::uint8_t type, const QByteArray& data) {
    DeltaTime(delta);
    bytes_.append(char(0xFF));
    bytes_.append(static_cast<char>(type));
    VariableLength(static_cast<std::uint32_t>(data.size()));
    bytes_.append(data);
  }
  void text(std::uint32_t delta, const QString& s) { meta(delta, 0x01, ToCp1251(s)); }
  void channel(std::uint32_t delta, std::uint8_t status, std::uint8_t a, std::uint8_t b,
               bool two_data = true) {
    DeltaTime(delta);
    bytes_.append(static_cast<char>(status));
    bytes_.append(static_cast<char>(a));
    if (two_data) bytes_.append(static_cast<char>(b));
  }
  // The chunk: "MTrk", 32-bit big-endian length, the events and the end-of-track event.
  QByteArray chunk() {
    meta(0, 0x2F, {});
    QByteArray out = "MTrk";
    AppendBigEndian(out, static_cast<std::uint32_t>(bytes_.size()), 4);
    out += bytes_;
    return out;
  }
  static void AppendBigEndian(QByteArray& out, std::uint32_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
      out.append(static_cast<char>((value >> shift) & 0xFF));
  }

 private:
  void DeltaTime(std::uint32_t v) { VariableLength(v); }
  void VariableLength(std::uint32_t v) {
    char buf[5];
    int n = 0;
    buf[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
    while (n > 0) bytes_.append(buf[--n]);
  }
  QByteArray bytes_;
};

// One sung syllable: its text as the words track carries it and the note that sounds under it.
struct Syllable {
  QString text;
  std::uint32_t start = 0;  // ticks from the song's start
  std::uint32_t length = 0;
  std::uint8_t pitch = 60;
};

// Lays the lyrics out in time and gives every syllable a note of a minor scale, walking by small
// steps as folk tunes do. The walk is seeded by the site number.
std::vector<Syllable> arrange(const Song& song) {
  static const int kScale[] = {57, 59, 60, 62, 64, 65, 67, 69, 71, 72};  // A minor, A3..C5
  std::uint32_t state = static_cast<std::uint32_t>(song.site_number) * 2654435761u + 12345u;
  auto next_random = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  };
  int degree = 4;
  std::vector<Syllable> out;
  std::uint32_t time = kTicksPerQuarter * 4;  // one bar of lead-in
  bool new_verse = true;
  for (const QString& line : song.lyrics) {
    if (line.trimmed().isEmpty()) {
      new_verse = true;
      time += kTicksPerQuarter * 2;
      continue;
    }
    bool first_of_line = true;
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype w = 0; w < words.size(); ++w) {
      const QStringList parts = syllables(words[w]);
      for (qsizetype p = 0; p < parts.size(); ++p) {
        Syllable s;
        s.text = parts[p];
        if (p + 1 == parts.size() && w + 1 < words.size()) s.text += u' ';
        if (first_of_line) s.text.prepend(new_verse ? u'\\' : u'/');
        first_of_line = false;
        new_verse = false;
        bool last_of_line = p + 1 == parts.size() && w + 1 == words.size();
        s.start = time;
        s.length = last_of_line ? kTicksPerQuarter * 2
                                : ((next_random() % 3 == 0) ? kTicksPerQuarter / 2 : kTicksPerQuarter);
        degree += static_cast<int>(next_random() % 5) - 2;
        degree = std::clamp(degree, 0, static_cast<int>(std::size(kScale)) - 1);
        if (last_of_line) degree = (degree > 4) ? 7 : 0;  // lines come to rest on the tonic
        s.pitch = static_cast<std::uint8_t>(kScale[degree]);
        time += s.length;
        out.push_back(s);
      }
    }
    time += kTicksPerQuarter;  // a breath between lines
  }
  return out;
}

// Bass on beats 1 and 3 and the chord on 2 and 4 of every bar after the lead-in, through the
// bars of the song, cycling Am, Dm, E, Am; on channel 2, a nylon guitar.
Track accompaniment(std::uint32_t end) {
  struct Chord {
    std::uint8_t bass, notes[3];
  };
  static const Chord kChords[] = {
      {45, {57, 60, 64}}, {50, {57, 62, 65}}, {40, {52, 56, 59}}, {45, {57, 60, 64}}};
  Track t;
  t.meta(0, 0x03, "Bass and chords");
  t.channel(0, 0xC1, 24, 0, false);
  t.channel(0, 0xB1, 7, 90);
  std::uint32_t now = 0;
  const std::uint32_t sounding = kTicksPerQuarter * 7 / 8;
  for (std::uint32_t bar = 1; bar * kTicksPerQuarter * 4 < end; ++bar) {
    const Chord& chord = kChords[(bar - 1) % 4];
    for (std::uint32_t beat = 0; beat < 4; ++beat) {
      const std::uint32_t at = (bar * 4 + beat) * kTicksPerQuarter;
      if (beat % 2 == 0) {
        t.channel(at - now, 0x91, chord.bass, 80);
        t.channel(sounding, 0x81, chord.bass, 64);
      } else {
        for (int i = 0; i < 3; ++i) t.channel(i == 0 ? at - now : 0, 0x91, chord.notes[i], 50);
        for (int i = 0; i < 3; ++i) t.channel(i == 0 ? sounding : 0, 0x81, chord.notes[i], 64);
      }
      now = at + sounding;
    }
  }
  return t;
}

// Drums on channel 10: hi-hat quarters through the lead-in, then kick on 1 and 3, snare on 2 and
// 4, hi-hat eighths.
Track drums(std::uint32_t end) {
  Track t;
  t.meta(0, 0x03, "Drums");
  std::uint32_t now = 0;
  const std::uint32_t eighth = kTicksPerQuarter / 2, sounding = kTicksPerQuarter / 4;
  for (std::uint32_t at = 0; at < end; at += eighth) {
    const bool lead_in = at < kTicksPerQuarter * 4;
    const bool on_beat = at % kTicksPerQuarter == 0;
    if (lead_in && !on_beat) continue;
    std::vector<std::uint8_t> keys{42};
    if (!lead_in && on_beat) keys.push_back((at / kTicksPerQuarter) % 2 == 0 ? 36 : 38);
    for (size_t i = 0; i < keys.size(); ++i)
      t.channel(i == 0 ? at - now : 0, 0x99, keys[i], keys[i] == 42 ? 45 : 70);
    for (size_t i = 0; i < keys.size(); ++i) t.channel(i == 0 ? sounding : 0, 0x89, keys[i], 64);
    now = at + sounding;
  }
  return t;
}

}  // namespace

QStringList syllables(const QString& word) {
  QList<qsizetype> vowels;
  for (qsizetype i = 0; i < word.size(); ++i) {
    if (IsVowel(word[i])) vowels.push_back(i);
  }
  if (vowels.size() <= 1) return {word};
  QStringList out;
  qsizetype begin = 0;
  for (qsizetype v = 0; v + 1 < vowels.size(); ++v) {
    const qsizetype cluster_end = vowels[v + 1];  // the consonants lie in [vowels[v] + 1, cluster_end)
    // One consonant opens the later syllable ("бе-рё-за"); of two or more the first closes the
    // earlier one ("ка-лин-ка"); й, ь, ъ and a hyphen always close it ("зорь-ка", "пол-ным-пол-на").
    qsizetype cut = vowels[v] + 1;
    if (cluster_end - cut >= 2) ++cut;
    for (qsizetype i = vowels[v] + 1; i < cluster_end; ++i) {
      if (StaysWithEarlier(word[i]) || !word[i].isLetter()) cut = std::max(cut, i + 1);
    }
    out.push_back(word.mid(begin, cut - begin));
    begin = cut;
  }
  out.push_back(word.mid(begin));
  return out;
}

QByteArray KarFile(const Song& song, const QString& performer) {
  const std::uint32_t tempo =
      500000u + static_cast<std::uint32_t>(song.site_number % 5) * 40000u;  // µs per quarter

  Track conductor;
  conductor.meta(0, 0x03, ToCp1251(song.title));
  conductor.meta(0, 0x58, QByteArray("\x04\x02\x18\x08", 4));  // 4/4
  QByteArray tempo_bytes;
  Track::AppendBigEndian(tempo_bytes, tempo, 3);
  conductor.meta(0, 0x51, tempo_bytes);

  const std::vector<Syllable> sung = arrange(song);

  Track words;
  words.meta(0, 0x03, "Words");
  words.text(0, u"@KMIDI KARAOKE FILE"_s);
  words.text(0, u"@V0100"_s);
  words.text(0, u"@LRUS"_s);
  words.text(0, u"@T"_s + song.title);
  if (!performer.isEmpty()) words.text(0, u"@T"_s + performer);
  std::uint32_t now = 0;
  for (const Syllable& s : sung) {
    words.text(s.start - now, s.text);
    now = s.start;
  }

  Track melody;
  melody.meta(0, 0x03, "Melody");
  melody.channel(0, 0xC0, 73, 0, false);  // flute
  melody.channel(0, 0xB0, 7, 100);        // channel volume
  now = 0;
  for (const Syllable& s : sung) {
    melody.channel(s.start - now, 0x90, s.pitch, 90);
    // The note sounds for most of its time, leaving a short gap before the next syllable.
    std::uint32_t sounding = s.length - s.length / 8;
    melody.channel(sounding, 0x80, s.pitch, 64);
    now = s.start + sounding;
  }

  // The music runs to the end of the bar of the last syllable.
  const std::uint32_t bar = kTicksPerQuarter * 4;
  const std::uint32_t last = sung.empty() ? bar : sung.back().start + sung.back().length;
  const std::uint32_t end = (last + bar - 1) / bar * bar;

  QByteArray file = "MThd";
  Track::AppendBigEndian(file, 6, 4);
  Track::AppendBigEndian(file, 1, 2);  // format 1
  Track::AppendBigEndian(file, 5, 2);  // five tracks
  Track::AppendBigEndian(file, kTicksPerQuarter, 2);
  file += conductor.chunk();
  file += words.chunk();
  file += melody.chunk();
  file += accompaniment(end).chunk();
  file += drums(end).chunk();
  return file;
}

}  // namespace singara::demo
