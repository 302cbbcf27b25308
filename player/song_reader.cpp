// The song reader.
#include "song_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <array>

#include "text_1251.h"

namespace singara {

// Turns the bytes of a MIDI or RMID file into a Song and writes a Song back as a one-track file.
// Reader does the reading: Read checks the header and walks the tracks, collecting events, tempo
// changes and words, and Finish then sorts events and words and derives syllables, title and
// melody channel. A failure stops the walk and comes back as an error with its message, without a
// partial song. TempoMap converts between ticks and microseconds, for the length limit here and
// for the steady output of WriteSong.
TempoMap::TempoMap(uint16_t division, const std::vector<TempoChange>& changes)
    : division_(division == 0 ? 1 : division) {
  for (const TempoChange& c : changes) {
    // The changes must be sorted by tick, or the unsigned difference below wraps. segments_ needs
    // an entry before the loop starts, and the reference is taken anew each round because
    // push_back may move the entries.
    Segment& last = segments_.back();
    // Start time of the new segment, summed from the one before: 960 ticks at 500000 µs a quarter
    // and division 480 add 1000000 µs.
    const int64_t us = last.us + static_cast<int64_t>(c.tick - last.tick) * last.us_per_quarter / division_;
    if (c.tick == last.tick)
      last.us_per_quarter = c.us_per_quarter;
    else
      segments_.push_back({c.tick, c.us_per_quarter, us});
  }
}

// Finds the segment holding the tick as the one before the first that starts later. This needs a
// first segment at tick 0, or it - 1 would lie before the start.
int64_t TempoMap::Microseconds(uint32_t tick) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint32_t t, const Segment& s) { return t < s.tick; });
  const Segment& s = *(it - 1);
  return s.us + static_cast<int64_t>(tick - s.tick) * s.us_per_quarter / division_;
}

// The inverse of Microseconds, rounded down. With division 480 and 500000 µs a quarter, tick 1 is
// 1041 µs and 1041 µs gives tick 0, so a round trip can land one tick lower.
uint32_t TempoMap::TickAt(int64_t us) const {
  if (us <= 0) return 0;
  auto it = std::upper_bound(segments_.begin(), segments_.end(), us,
                             [](int64_t t, const Segment& s) { return t < s.us; });
  const Segment& s = *(it - 1);
  const int64_t ticks = (us - s.us) * division_ / s.us_per_quarter;
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{s.tick} + ticks, UINT32_MAX));
}

namespace {

struct TextEvent {
  uint32_t tick;
  QByteArray bytes;
};

struct Failure {
  SongError error;
  QString message;
};

// Does no bounds check: the caller must know that the bytes are there. 01 E0 gives 480, and the
// cast to uint8_t keeps bytes above 7F from turning negative.
uint32_t BigEndian(QByteArrayView b, qsizetype at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

QString TrackText(int track) { return QStringLiteral("дорожка ") + QString::number(track + 1); }

// Good for one Run, which moves song_ out. It holds only a view, so the caller's bytes must live
// until Run returns.
class Reader {
 public:
  explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}

  SongReading Run() {
    SongReading reading;
    if (auto failure = Read()) {
      reading.error = failure->error;
      reading.message = failure->message;
      return reading;
    }
    Finish();
    reading.song = std::move(song_);
    return reading;
  }

 private:
  std::optional<Failure> Read() {
    QByteArrayView b = bytes_;
    if (b.isEmpty()) return Failure{SongError::kEmpty, QStringLiteral("Файл песни пуст")};
    // RIFF RMID: the SMF is the "data" chunk.
    if (b.size() >= 12 && b.first(4) == "RIFF" && b.sliced(8, 4) == "RMID") {
      qsizetype at = 12;
      std::optional<QByteArrayView> data;
      while (at + 8 <= b.size()) {
        const uint32_t length = LittleEndian(b, at + 4);
        if (length > b.size() - at - 8) break;
        if (b.sliced(at, 4) == "data") {
          data = b.sliced(at + 8, length);
          break;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1
        // = 14.
        at += 8 + length + (length & 1);
      }
      if (!data) return Failure{SongError::kNotMidi, QStringLiteral("В файле RMID нет данных MIDI")};
      b = *data;
    }
    if (b.size() < 4 || b.first(4) != "MThd")
      return Failure{SongError::kNotMidi, QStringLiteral("Это не файл MIDI")};
    // The size test comes first because BigEndian does not check bounds. A header length above 6
    // is accepted, and the tracks are then looked for after the extra bytes.
    if (b.size() < 14 || BigEndian(b, 4, 4) < 6 || BigEndian(b, 4, 4) > static_cast<uint32_t>(b.size() - 8))
      return Failure{SongError::kTruncatedHeader, QStringLiteral("Файл песни обрезан: неполный заголовок")};
    const uint32_t header_length = BigEndian(b, 4, 4);
    song_.format = static_cast<int>(BigEndian(b, 8, 2));
    const uint32_t tracks = BigEndian(b, 10, 2);
    const uint32_t division = BigEndian(b, 12, 2);
    if (song_.format == 2)
      return Failure{SongError::kFormat2, QStringLiteral("Формат MIDI 2 не поддерживается")};
    if (song_.format > 2)
      return Failure{SongError::kNotMidi,
                     QStringLiteral("Неизвестный формат MIDI ") + QString::number(song_.format)};
    if (division & 0x8000)
      return Failure{SongError::kTimecodeDivision, QStringLiteral("Время в кадрах SMPTE не поддерживается")};
    if (division == 0)
      return Failure{SongError::kZeroDivision, QStringLiteral("В заголовке нулевое деление такта")};
    song_.division = static_cast<uint16_t>(division);
    qsizetype at = 8 + header_length;
    uint32_t found = 0;
    while (found < tracks && at < b.size()) {
      if (b.size() - at < 8)
        return Failure{SongError::kTruncatedTrack, QStringLiteral("Файл песни обрезан: ") +
                                                       TrackText(static_cast<int>(found)) +
                                                       QStringLiteral(" без заголовка")};
      const uint32_t length = BigEndian(b, at + 4, 4);
      if (length > static_cast<uint64_t>(b.size() - at - 8))
        return Failure{SongError::kTrackPastEnd, QStringLiteral("Длина: ") +
                                                     TrackText(static_cast<int>(found)) +
                                                     QStringLiteral(" выходит за конец файла")};
      const QByteArrayView chunk = b.sliced(at + 8, length);
      // Chunks of other kinds are stepped over and not counted. The loop ends at the announced
      // number of tracks, so bytes after the last one are not looked at.
      if (b.sliced(at, 4) == "MTrk") {
        if (auto failure = ReadTrack(chunk, static_cast<int>(found))) return failure;
        ++found;
      }
      at += 8 + static_cast<qsizetype>(length);
    }
    if (found < tracks)
      return Failure{SongError::kMissingTracks, QStringLiteral("Файл песни обрезан: в нём ") +
                                                    QString::number(found) + QStringLiteral(" дорожек из ") +
                                                    QString::number(tracks)};
    song_.tempo_map = TempoMap(song_.division, SortedTempo());
    if (song_.tempo_map.Microseconds(song_.end_tick) > kMaxSongMicroseconds)
      return Failure{SongError::kTooLong, QStringLiteral("Песня длиннее часа")};
    return std::nullopt;
  }

  static uint32_t LittleEndian(QByteArrayView b, qsizetype at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  }

  // One budget for the channel events, tempo changes and words of all tracks. Exactly
  // kMaxSongEvents pass, and the call comes before each push, so the vectors cannot outgrow the
  // limit.
  std::optional<Failure> CountEvent() {
    if (++events_ <= kMaxSongEvents) return std::nullopt;
    return Failure{
        SongError::kTooManyEvents,
        QStringLiteral("В песне больше ") + QString::number(kMaxSongEvents) + QStringLiteral(" событий")};
  }

  // Walks one track's events, adding up the deltas. Running out of bytes between two events ends
  // the track normally; running out inside one is a failure.
  std::optional<Failure> ReadTrack(QByteArrayView t, int track) {
    const auto truncated = [&] {
      return Failure{SongError::kTruncatedTrack, QStringLiteral("Файл песни обрезан: ") + TrackText(track) +
                                                     QStringLiteral(" не дописана")};
    };
    qsizetype at = 0;
    uint64_t tick = 0;
    uint8_t running = 0;
    bool named = false;
    // Reads seven bits a byte, the top bit meaning that more follow: 81 40 is 1 * 128 + 64 = 192.
    // It fails at the end of the track or after four bytes, leaving the result unwritten.
    auto number = [&](uint32_t* out) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        if (at >= t.size()) return false;
        const uint8_t c = static_cast<uint8_t>(t[at++]);
        v = (v << 7) | (c & 0x7F);
        if (!(c & 0x80)) {
          *out = v;
          return true;
        }
      }
      return false;  // more than four bytes
    };
    while (at < t.size()) {
      uint32_t delta = 0;
      if (!number(&delta)) return truncated();
      tick += delta;
      // Half the 32-bit range leaves room to add to a tick later, as ChooseMelody does, without
      // wrapping.
      if (tick > UINT32_MAX / 2) return Failure{SongError::kTooLong, QStringLiteral("Песня длиннее часа")};
      if (at >= t.size()) return truncated();
      uint8_t status = static_cast<uint8_t>(t[at]);
      if (status & 0x80) {
        ++at;
      } else if (running) {
        // Running status: this byte is already data, so the position stays. After 90 3C 64, the
        // bytes 00 3E 64 are a delta and another note with status 90.
        status = running;
      } else {
        return Failure{SongError::kNoRunningStatus, QStringLiteral("Дорожка ") + QString::number(track + 1) +
                                                        QStringLiteral(": данные без байта состояния")};
      }
      const auto tick32 = static_cast<uint32_t>(tick);
      if (status < 0xF0) {
        running = status;
        const int data = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (t.size() - at < data) return truncated();
        MidiEvent e{tick32, status, static_cast<uint8_t>(t[at] & 0x7F),
                    data == 2 ? static_cast<uint8_t>(t[at + 1] & 0x7F) : uint8_t{0}};
        at += data;
        if (auto failure = CountEvent()) return failure;
        song_.events.push_back(e);
        // The first note in a track with a melody name fixes the channel for the whole song.
        // Velocity 0 means note off and does not count.
        if (!named_channel_ && track_is_melody_ && (status & 0xF0) == 0x90 && e.data2 > 0)
          named_channel_ = status & 0x0F;
        continue;
      }
      running = 0;
      const auto length_past_end = [&] {
        return Failure{SongError::kLengthPastEnd, QStringLiteral("Дорожка ") + QString::number(track + 1) +
                                                      QStringLiteral(": длина события выходит за её конец")};
      };
      if (status == 0xF0 || status == 0xF7) {
        uint32_t length = 0;
        if (!number(&length)) return truncated();
        if (length > static_cast<uint64_t>(t.size() - at)) return length_past_end();
        at += length;
        continue;
      }
      if (status != 0xFF)
        return Failure{SongError::kBadEvent, QStringLiteral("Дорожка ") + QString::number(track + 1) +
                                                 QStringLiteral(": недопустимый байт состояния ") +
                                                 QString::number(status, 16).toUpper()};
      if (at >= t.size()) return truncated();
      const uint8_t type = static_cast<uint8_t>(t[at++]);
      uint32_t length = 0;
      if (!number(&length)) return truncated();
      if (length > static_cast<uint64_t>(t.size() - at)) return length_past_end();
      const QByteArrayView data = t.sliced(at, length);
      at += length;
      // The delta before this event is already in tick, so silence after the last note counts
      // towards end_tick.
      if (type == 0x2F) break;  // end of track
      if (type == 0x51 && length == 3) {
        const uint32_t us = BigEndian(data, 0, 3);
        // A tempo of 0 is dropped because TickAt divides by it.
        if (us == 0) continue;
        if (auto failure = CountEvent()) return failure;
        tempo_.push_back({tick32, us});
      } else if (type == 0x01 || type == 0x05) {
        if (auto failure = CountEvent()) return failure;
        (type == 0x01 ? texts_ : lyrics_).push_back({tick32, data.toByteArray()});
      } else if (type == 0x03 && !named) {
        named = true;
        const QString name = Decode(data.toByteArray()).trimmed().toLower();
        track_is_melody_ = name == QLatin1String("melody") || name == QStringLiteral("мелодия") ||
                           name == QLatin1String("vocal") || name == QStringLiteral("вокал");
      }
    }
    song_.end_tick = std::max(song_.end_tick, static_cast<uint32_t>(tick));
    // Otherwise the notes of a following track without a name would pass for melody.
    track_is_melody_ = false;
    return std::nullopt;
  }

  std::vector<TempoChange> SortedTempo() {
    // Stable, so of several changes on one tick the last one read stays last, and TempoMap lets
    // that one win.
    std::stable_sort(tempo_.begin(), tempo_.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    song_.tempo_changes = tempo_;
    return tempo_;
  }

  static bool IsUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() is lazy: building the string is what runs the decoder, so hasError() must come
    // after it.
    const QString text = utf8.decode(bytes);
    return !utf8.hasError();
  }

  static QString Decode(const QByteArray& bytes) {
    return IsUtf8(bytes) ? QString::fromUtf8(bytes) : Decode_1251(bytes);
  }

  void Finish() {
    // Tracks are merged in time order, earlier tracks first among events of one tick.
    std::stable_sort(song_.events.begin(), song_.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    // Lyric events serve only when the song has no text event at all.
    std::vector<TextEvent>& words = texts_.empty() ? lyrics_ : texts_;
    std::stable_sort(words.begin(), words.end(),
                     [](const TextEvent& a, const TextEvent& b) { return a.tick < b.tick; });
    // One encoding for all the words: UTF-8 when all of them are valid UTF-8.
    bool is_utf8 = true;
    for (size_t i = 0; i < words.size() && is_utf8; ++i) is_utf8 = IsUtf8(words[i].bytes);
    int titles = 0;
    bool paragraph = false, new_line = false;
    for (const TextEvent& w : words) {
      QString text = is_utf8 ? QString::fromUtf8(w.bytes) : Decode_1251(w.bytes);
      if (text.startsWith(QLatin1Char('@'))) {
        if (text.size() >= 2 && text[1].toUpper() == QLatin1Char('T')) {
          if (titles == 0) song_.title = text.mid(2).trimmed();
          if (titles == 1) song_.performer = text.mid(2).trimmed();
          ++titles;
        }
        continue;
      }
      // Markers and line breaks around the syllable.
      for (;;) {
        if (text.startsWith(QLatin1Char('\\'))) {
          paragraph = true;
        } else if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\r')) ||
                   text.startsWith(QLatin1Char('\n'))) {
          new_line = true;
        } else {
          break;
        }
        text.remove(0, 1);
      }
      bool break_after = false;
      while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
        break_after = true;
      }
      // An event of markers alone leaves no text here, and its flags wait for the next syllable: a
      // lone line feed followed by "la" gives "la" with new_line set.
      if (!text.isEmpty()) {
        const bool first = song_.syllables.empty();
        song_.syllables.push_back({w.tick, text, paragraph || first, new_line || paragraph || first});
        paragraph = new_line = false;
      }
      // Set after the flags are cleared above, since a break at the end of this text belongs to
      // the next syllable.
      new_line = new_line || break_after;
    }
    ChooseMelody();
  }

  // Without a named track, picks the channel that starts a note near the most syllables. It must
  // run after the events are sorted, as lower_bound needs ascending ticks, and after the syllables
  // are filled.
  void ChooseMelody() {
    if (named_channel_) {
      song_.melody_channel = *named_channel_;
      return;
    }
    std::array<std::vector<uint32_t>, 16> note_ons;
    for (const MidiEvent& e : song_.events)
      if ((e.status & 0xF0) == 0x90 && e.data2 > 0 && (e.status & 0x0F) != 9)
        note_ons[e.status & 0x0F].push_back(e.tick);
    // A sixteenth of a quarter, at least one tick: division 480 gives 30, so a syllable at 960
    // meets notes from 930 to 990.
    const uint32_t tolerance = std::max<uint32_t>(1, song_.division / 16);
    std::array<size_t, 16> met{};
    for (const Syllable& s : song_.syllables) {
      const uint32_t from = s.tick > tolerance ? s.tick - tolerance : 0;
      for (int c = 0; c < 16; ++c) {
        auto it = std::lower_bound(note_ons[c].begin(), note_ons[c].end(), from);
        if (it != note_ons[c].end() && *it <= s.tick + tolerance) ++met[c];
      }
    }
    size_t best = 0;
    for (int c = 0; c < 16; ++c) {
      // The strict comparison gives a tie to the lowest channel and leaves melody_channel at its
      // default when no note meets a syllable.
      if (met[c] > best) {
        best = met[c];
        song_.melody_channel = c;
      }
    }
  }

  QByteArrayView bytes_;
  Song song_;
  size_t events_ = 0;
  std::vector<TempoChange> tempo_;
  std::vector<TextEvent> texts_, lyrics_;
  bool track_is_melody_ = false;
  std::optional<int> named_channel_;
};

// The reverse of the reader's number: groups of seven bits enter buf lowest first and leave it
// highest first, so 192 becomes 81 40. Five groups cover 32 bits.
void Append_Number(QByteArray& out, uint32_t v) {
  char buf[5];
  int n = 0;
  buf[n++] = static_cast<char>(v & 0x7F);
  while ((v >>= 7) != 0) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
  while (n > 0) out.append(buf[--n]);
}

void AppendBigEndian(QByteArray& out, uint32_t v, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
    out.append(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

SongReading ReadSong(QByteArrayView bytes) {
  if (bytes.size() > kMaxSongFileBytes) {
    SongReading reading;
    reading.error = SongError::kTooLarge;
    reading.message = QStringLiteral("Файл песни больше 16 МБ");
    return reading;
  }
  return Reader(bytes).Run();
}

SongReading ReadSongFile(const QString& path) {
  SongReading reading;
  const QFileInfo info(path);
  const auto fail = [&](SongError error, const QString& text) {
    reading.error = error;
    reading.message = text + QStringLiteral(": ") + path;
    return reading;
  };
  if (!info.exists()) return fail(SongError::kMissing, QStringLiteral("Файл песни не найден"));
  if (info.isDir()) return fail(SongError::kFolder, QStringLiteral("Вместо файла песни папка"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return fail(SongError::kUnreadable, QStringLiteral("Файл песни не открывается"));
  // One byte above the limit is enough for ReadSong to refuse a larger file without loading it
  // whole.
  const QByteArray bytes = file.read(kMaxSongFileBytes + 1);
  if (file.error() != QFileDevice::NoError)
    return fail(SongError::kUnreadable, QStringLiteral("Файл песни не читается"));
  reading = ReadSong(bytes);
  if (reading.error != SongError::kNone) reading.message += QStringLiteral(": ") + path;
  return reading;
}

// Writes format 0, with the song's events in one track; they must be in tick order, as Finish
// leaves them. Either the tempo changes are merged in between the events, or on the steady clock
// they are folded into the ticks.
QByteArray WriteSong(const Song& song, int melody_program, WriteTiming timing) {
  const bool steady = timing == WriteTiming::kSteadyClock;
  // The steady clock: ticks of 1/64 ms (exact in binary) at one tempo of 500000 µs a quarter.
  const auto out_tick = [&](uint32_t tick) {
    // Adding 500 rounds to the nearest tick: 1500 µs is 96 ticks. An hour is 230400000 ticks,
    // which still fits the reader's four-byte numbers.
    return steady
               ? static_cast<uint32_t>((song.tempo_map.Microseconds(tick) * kSteadyTicksPerMs + 500) / 1000)
               : tick;
  };
  QByteArray track;
  uint32_t now = 0;
  auto event_at = [&](uint32_t tick) {
    tick = std::max(tick, now);
    Append_Number(track, tick - now);
    now = tick;
  };
  auto tempo = [&](uint32_t tick, uint32_t us) {
    event_at(tick);
    track.append("\xFF\x51\x03", 3);
    AppendBigEndian(track, us, 3);
  };
  if (steady) tempo(0, kSteadyUsPerQuarter);
  if (melody_program >= 0 && song.melody_channel >= 0) {
    event_at(0);
    track.append(static_cast<char>(0xC0 | song.melody_channel));
    track.append(static_cast<char>(melody_program & 0x7F));
  }
  // Starting at the end on the steady clock makes both tempo loops below do nothing.
  size_t t = steady ? song.tempo_changes.size() : 0;
  for (const MidiEvent& e : song.events) {
    for (; t < song.tempo_changes.size() && song.tempo_changes[t].tick <= e.tick; ++t)
      tempo(song.tempo_changes[t].tick, song.tempo_changes[t].us_per_quarter);
    event_at(out_tick(e.tick));
    track.append(static_cast<char>(e.status));
    track.append(static_cast<char>(e.data1));
    if ((e.status & 0xE0) != 0xC0) track.append(static_cast<char>(e.data2));
  }
  for (; t < song.tempo_changes.size(); ++t)
    tempo(song.tempo_changes[t].tick, song.tempo_changes[t].us_per_quarter);
  event_at(out_tick(song.end_tick));
  track.append("\xFF\x2F\x00", 3);
  // The length is given because the literal holds zero bytes. It spells a 6-byte header, format 0
  // and one track.
  QByteArray file("MThd\0\0\0\x06\0\0\0\x01", 12);
  // On the steady clock a quarter is 500 ms of 64 ticks, or 32000, which stays below the 8000 hex
  // bit that marks a timecode division.
  AppendBigEndian(file, steady ? kSteadyDivision : song.division, 2);
  file += "MTrk";
  AppendBigEndian(file, static_cast<uint32_t>(track.size()), 4);
  file += track;
  return file;
}

}  // namespace singara
