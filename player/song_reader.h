// The song reader: a karaoke file (Standard MIDI File, formats 0 and 1, or one wrapped in a RIFF
// RMID file) turned into what the player needs — the channel events in time order, the tempo map,
// the words and the melody channel.
//
// Karaoke files come from song sites and old disks and are read as untrusted input: every length
// is checked against what the file holds, nothing is allocated from a count the file states, and
// the file's size, its number of events and its length in time have fixed limits (below), so a
// damaged or hostile file ends with a SongError, never a crash or a stall.
//
// Rules of the format as the player reads it:
//   - chunks other than "MTrk" are skipped; a track without an end-of-track event ends with its
//     chunk; running status carries over channel events, sysex and meta events cancel it;
//   - the tempo map is every set-tempo event of every track (500000 µs per quarter until the
//     first); timecode (SMPTE) divisions and format 2 are refused;
//   - words are the text events (FF 01) of the file, or, when it has none, its lyric events
//     (FF 05), never both. A text starting with "@" is a header line: the first "@T" gives the
//     title, the next the performer. "\" before a syllable opens a paragraph, "/" a line (so does
//     a CR or LF around it). Texts are Windows-1251 unless the whole of them is valid UTF-8;
//   - the melody channel is the channel of the first note of a track named "melody", "мелодия",
//     "vocal" or "вокал" (any letter case), else the channel, drums (10) excepted, whose note-ons
//     meet the most syllables; none (-1) when no note meets a syllable.
//
// Thread safety: pure functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace singara {

inline constexpr qint64 kMaxSongFileBytes = 16 * 1024 * 1024;        // 16 MB
inline constexpr size_t kMaxSongEvents = 1'000'000;                  // channel, tempo and word events
inline constexpr int64_t kMaxSongMicroseconds = 3600LL * 1'000'000;  // one hour

struct MidiEvent {
  uint32_t tick = 0;
  uint8_t status = 0;  // 0x80..0xEF: kind and channel
  uint8_t data1 = 0;
  uint8_t data2 = 0;  // 0 for program change and channel pressure
};

struct TempoChange {
  uint32_t tick = 0;
  uint32_t us_per_quarter = 500000;
};

struct Syllable {
  uint32_t tick = 0;
  QString text;
  bool paragraph = false;  // opens a paragraph (and a line)
  bool new_line = false;   // opens a line
};

// Song ticks to microseconds through a tempo map.
class TempoMap {
 public:
  TempoMap() = default;
  TempoMap(uint16_t division, const std::vector<TempoChange>& changes);
  int64_t Microseconds(uint32_t tick) const;
  // The last tick whose time is at most `us` (0 for negative times).
  uint32_t TickAt(int64_t us) const;

 private:
  struct Segment {
    uint32_t tick;
    uint32_t us_per_quarter;
    int64_t us;  // time of `tick`
  };
  uint16_t division_ = 480;
  std::vector<Segment> segments_{{0, 500000, 0}};
};

struct Song {
  int format = 0;
  uint16_t division = 480;                 // ticks per quarter note
  std::vector<MidiEvent> events;           // every track's channel events, in time order
  std::vector<TempoChange> tempo_changes;  // in time order
  TempoMap tempo_map;
  uint32_t end_tick = 0;  // the end of the longest track
  QString title;
  QString performer;
  std::vector<Syllable> syllables;  // in time order
  int melody_channel = -1;          // 0..15, or -1
};

enum class SongError {
  kNone,
  kMissing,     // no such file
  kFolder,      // a folder in its place
  kUnreadable,  // cannot be opened or read
  kEmpty,
  kTooLarge,  // above kMaxSongFileBytes
  kNotMidi,
  kTruncatedHeader,
  kTruncatedTrack,   // an event runs past the end of its track
  kTrackPastEnd,     // a track's length runs past the end of the file
  kMissingTracks,    // fewer tracks than the header announces
  kNoRunningStatus,  // data bytes with no status byte before them
  kLengthPastEnd,    // a meta or sysex length runs past the end of its track
  kBadEvent,         // a status byte no track may hold
  kTimecodeDivision,
  kZeroDivision,
  kFormat2,
  kTooLong,        // above kMaxSongMicroseconds
  kTooManyEvents,  // above kMaxSongEvents
};

struct SongReading {
  Song song;
  SongError error = SongError::kNone;
  QString message;  // Russian, for the user; empty when the song was read
};

SongReading ReadSong(QByteArrayView bytes);
// Reads the file at `path` (at most kMaxSongFileBytes of it are ever loaded).
SongReading ReadSongFile(const QString& path);

enum class WriteTiming {
  kTicks,        // the song's own ticks and tempo map
  kSteadyClock,  // ticks of 1/64 ms at one tempo: what the synthesizer's player is given
};
// The steady clock's file: 500000 µs a quarter of 32000 ticks, so a tick is 1/64 ms, a number
// binary fractions hold exactly. The synthesizer's player rounds its clock to a whole
// millisecond at each tempo change, so a song with many tempo changes would drift off its tempo
// map; with one tempo and the song's times put into the ticks it keeps them.
inline constexpr uint32_t kSteadyUsPerQuarter = 500000;
inline constexpr uint16_t kSteadyDivision = 32000;
inline constexpr int64_t kSteadyTicksPerMs = 64;

// The song as a plain format 0 file (no running status, tempo events first at their tick, one
// end-of-track event), which is what the synthesizer is given. `melody_program` (0..127), when
// not negative, is put on the melody channel at tick 0.
QByteArray WriteSong(const Song& song, int melody_program = -1, WriteTiming timing = WriteTiming::kTicks);

}  // namespace singara
