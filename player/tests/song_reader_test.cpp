// The song reader: the file forms it takes, the tempo map, the words and the melody channel, and
// the damage it refuses.
#include "song_reader.h"

#include <gtest/gtest.h>

#include "smf_builder.h"

namespace singara {
namespace {

using testing::Smf;
using testing::TrackBuilder;

// Feeds ReadSong files built in memory by TrackBuilder and Smf, and checks the Song or the
// SongError that comes back. The tests share no state and touch no disk; each builds the bytes it
// needs, down to single events where the exact encoding matters. Sound files come first: their
// events, timing, words and melody channel, then a song passed through WriteSong and read again.
// The last test is a table of damaged or oversized files, each with the one error it must give.
TEST(SongReader, ReadsFormatsRunningStatusAndTracksWithoutAnEnd) {
  // Format 1: a conductor, then a track in running status whose chunk ends without end-of-track.
  TrackBuilder conductor;
  // Deltas add up, so the second tempo starts at tick 960, two quarters into the song.
  conductor.Tempo(0, 400000).Tempo(960, 250000);
  TrackBuilder notes;
  // The events fall on ticks 0, 240, 480, 480 and 490. The second and third have no status byte
  // and take 0x91 from the first. A program change has one data byte, so the last event is
  // complete with its 7; a reader that expected two would run past the end of the chunk.
  notes.Event(0, {0x91, 60, 100})
      .Event(240, {62, 100})
      .Event(240, {60, 0})
      .Event(0, {0xC1, 5})
      .Event(10, {7});
  const SongReading r = ReadSong(Smf(1, 480, {conductor.Chunk(), notes.Chunk(false)}));
  ASSERT_EQ(r.error, SongError::kNone) << r.message.toStdString();
  // Only channel events are counted here; the conductor's two tempo events go to the tempo map.
  ASSERT_EQ(r.song.events.size(), 5u);
  EXPECT_EQ(r.song.events[1].status, 0x91);
  EXPECT_EQ(r.song.events[1].data1, 62);
  EXPECT_EQ(r.song.events[3].status, 0xC1);
  EXPECT_EQ(r.song.events[4].data1, 7);  // running status of a one-byte message
  EXPECT_EQ(r.song.end_tick, 960u);      // the conductor's end-of-track at 960
  // 960 ticks at 400000 µs a quarter, then 250000.
  EXPECT_EQ(r.song.tempo_map.Microseconds(480), 400000);
  // 960 ticks are two quarters at 400000, so 800000 µs; the remaining 480 are one quarter at
  // 250000.
  EXPECT_EQ(r.song.tempo_map.Microseconds(1440), 800000 + 250000);
  // The inverse at the exact time of a tick gives that tick, not the one before it.
  EXPECT_EQ(r.song.tempo_map.TickAt(800000 + 250000), 1440u);

  // The same song wrapped in RIFF RMID, with a chunk before "data" and an odd-sized pad.
  const QByteArray smf = Smf(1, 480, {conductor.Chunk(), notes.Chunk(false)});
  // RIFF lengths have their low byte first, the reverse of the numbers inside the MIDI file.
  auto le = [](uint32_t v) {
    QByteArray out;
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>(v >> (8 * i)));
    return out;
  };
  // The outer length counts what follows it: 4 for "RMID", 8 + 3 + 1 for the LIST chunk and its
  // pad, 8 for the data header, then the song. LIST states 3, without the pad, so a reader that
  // did not round up to an even offset would look for "data" one byte early.
  const QByteArray riff = "RIFF" + le(static_cast<uint32_t>(4 + 8 + 3 + 1 + 8 + smf.size())) + "RMID" +
                          "LIST" + le(3) + "abc" + '\0' + "data" + le(static_cast<uint32_t>(smf.size())) +
                          smf;
  const SongReading w = ReadSong(riff);
  ASSERT_EQ(w.error, SongError::kNone) << w.message.toStdString();
  EXPECT_EQ(w.song.events.size(), 5u);
}

TEST(SongReader, WordsComeFromTextEventsElseLyricsWithTheirMarkers) {
  TrackBuilder t;
  t.Text(0, QStringLiteral("@KMIDI KARAOKE FILE"))
      .Text(0, QStringLiteral("@TКалинка"))
      .Text(0, QStringLiteral("@TНародная"))
      .Text(0, QStringLiteral("@TТретий"))
      .Text(10, QStringLiteral("\\Ка"))
      .Text(10, QStringLiteral("лин"))
      .Text(10, QStringLiteral("ка\r"))
      .Text(10, QStringLiteral("моя"))
      .Text(10, QStringLiteral("/ой"))
      .Text(10, QStringLiteral("lyric"), 0x05);  // never mixed with text events
  const SongReading r = ReadSong(Smf(0, 96, {t.Chunk()}));
  ASSERT_EQ(r.error, SongError::kNone);
  // "@K" is a header but not a title. The first two "@T" lines are used and the third changes
  // nothing.
  EXPECT_EQ(r.song.title, QStringLiteral("Калинка"));
  EXPECT_EQ(r.song.performer, QStringLiteral("Народная"));
  // Nine text events less four header lines. ASSERT, because the loop below indexes five
  // syllables.
  ASSERT_EQ(r.song.syllables.size(), 5u);
  const struct {
    const char* text;
    // A paragraph opens a line as well, so "Ка" has both flags. "моя" carries no mark of its own:
    // the CR at the end of "ка" opens its line, and that CR is not kept in the text.
    bool paragraph, line;
  } expected[] = {{"Ка", true, true},
                  {"лин", false, false},
                  {"ка", false, false},
                  {"моя", false, true},
                  {"ой", false, true}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.song.syllables[i].text, QString::fromUtf8(expected[i].text)) << i;
    EXPECT_EQ(r.song.syllables[i].paragraph, expected[i].paragraph) << i;
    EXPECT_EQ(r.song.syllables[i].new_line, expected[i].line) << i;
  }
  EXPECT_EQ(r.song.syllables[0].tick, 10u);

  // Lyric events only, in UTF-8: taken as UTF-8; the same bytes plus one invalid byte: 1251.
  TrackBuilder l;
  l.Meta(0, 0x05, QByteArray("Мо")).Meta(5, 0x05, QByteArray("ре"));
  const SongReading u = ReadSong(Smf(0, 96, {l.Chunk()}));
  ASSERT_EQ(u.song.syllables.size(), 2u);
  EXPECT_EQ(u.song.syllables[0].text, QStringLiteral("Мо"));
  // 0xEF begins a three-byte UTF-8 character, which 0xF0 cannot continue. The builder can be
  // extended after Chunk(), since the end-of-track event is added to a copy of its bytes.
  l.Meta(5, 0x05, QByteArray("\xEF\xF0"));  // "пр" in 1251, not UTF-8
  const SongReading c = ReadSong(Smf(0, 96, {l.Chunk()}));
  ASSERT_EQ(c.song.syllables.size(), 3u);
  EXPECT_EQ(c.song.syllables[2].text, QStringLiteral("пр"));
  // The encoding is chosen once for all the words, not for each event: one bad syllable turns the
  // four UTF-8 bytes of "Мо" into four Windows-1251 characters.
  EXPECT_NE(c.song.syllables[0].text, QStringLiteral("Мо"));
}

// Syllables fall on ticks 0, 100, 200 and 300. Drums (channel index 9) and the tune (4) each meet
// all four; the bass (1) and the named track (6) have a single note at tick 0. Channel 6 can
// therefore win only through its track's name, and channel 4 only if drums are left out and a note
// 3 ticks late still counts.
TEST(SongReader, MelodyIsTheNamedTrackElseTheChannelMeetingMostSyllables) {
  auto song = [](const QString& name) {
    TrackBuilder words;
    for (int i = 0; i < 4; ++i) words.Text(i == 0 ? 0 : 100, QStringLiteral("ла"));
    TrackBuilder drums, bass, tune, named;
    for (int i = 0; i < 4; ++i) {
      drums.Note(i == 0 ? 0 : 0, 9, 42, 100);     // drums on every syllable: never the melody
      tune.Note(i == 0 ? 3 : 0, 4, 60 + i, 100);  // 3 ticks late: within the tolerance
    }
    bass.Note(0, 1, 40, 400);  // one syllable only
    named.Name(name).Note(0, 6, 70, 10);
    return ReadSong(Smf(1, 480, {words.Chunk(), drums.Chunk(), bass.Chunk(), tune.Chunk(), named.Chunk()}))
        .song;
  };
  // "Piano" is not a melody name, so the count of syllables met decides.
  EXPECT_EQ(song(QStringLiteral("Piano")).melody_channel, 4);
  // Spaces around the name and capital Cyrillic letters must not hide it.
  EXPECT_EQ(song(QStringLiteral(" МЕЛОДИЯ ")).melody_channel, 6);
  EXPECT_EQ(song(QStringLiteral("Vocal")).melody_channel, 6);
  // No syllables: no melody.
  TrackBuilder only_notes;
  only_notes.Note(0, 0, 60, 10);
  EXPECT_EQ(ReadSong(Smf(0, 480, {only_notes.Chunk()})).song.melody_channel, -1);
}

TEST(SongReader, WrittenSongReadsBackTheSame) {
  // Trio has five tracks in format 1, while WriteSong puts everything into one. The comparison
  // therefore also covers the merging of tracks, including the order of events that share a tick.
  const Song original = ReadSong(testing::Trio()).song;
  ASSERT_FALSE(original.events.empty());
  const Song again = ReadSong(WriteSong(original)).song;
  // ASSERT, because the loop indexes both lists by the size of the first.
  ASSERT_EQ(again.events.size(), original.events.size());
  for (size_t i = 0; i < original.events.size(); ++i) {
    EXPECT_EQ(again.events[i].tick, original.events[i].tick);
    EXPECT_EQ(again.events[i].status, original.events[i].status);
    EXPECT_EQ(again.events[i].data1, original.events[i].data1);
    EXPECT_EQ(again.events[i].data2, original.events[i].data2);
  }
  EXPECT_EQ(again.end_tick, original.end_tick);
  // The song ends at tick 7920, where the last hi-hat note stops: 16.5 quarters of 500000, or
  // 8250000 µs. Equal end times show that the tempo came through as well as the ticks.
  EXPECT_EQ(again.tempo_map.Microseconds(again.end_tick), original.tempo_map.Microseconds(original.end_tick));
  EXPECT_EQ(original.melody_channel, 0);
  // The instrument is put on the melody channel at the start.
  const Song with_program = ReadSong(WriteSong(original, 40)).song;
  // 0xC0 is a program change on channel 0. Trio sets program 73 there at tick 0 itself, so it is
  // the 40 that proves the given program comes first.
  EXPECT_EQ(with_program.events[0].status, 0xC0);
  EXPECT_EQ(with_program.events[0].data1, 40);
}

TEST(SongReader, DamageAndLimitsAreRefusedWithTheirReason) {
  const QByteArray track = TrackBuilder().Note(0, 0, 60, 10).Chunk();
  // 34 bytes: 14 of header, 8 of track header and 12 of events. The cuts in the table follow from
  // this: 10 bytes end inside the header, 18 leave "MTrk" without its length, and 33 leave a track
  // one byte short of its stated length.
  const QByteArray good = Smf(0, 96, {track});
  const QByteArray long_track = TrackBuilder().Note(0, 0, 60, 10).Chunk(false);
  // A header with no chunks after it: the division alone must be enough for a refusal. In 0xE728
  // the top bit is set, which marks timecode.
  auto header = [](int format, int tracks, int division) { return Smf(format, division, {}, tracks); };
  QByteArray huge_events;
  {
    TrackBuilder t;
    // Each note is two events, so 500001 notes make 1000002, just above the limit. At 8 bytes a
    // note they take about 4 MB and last no time at all, so neither the size limit nor the time
    // limit can be what stops them.
    for (size_t i = 0; i < kMaxSongEvents / 2 + 1; ++i) t.Note(0, 0, 60, 0);
    huge_events = Smf(0, 96, {t.Chunk()});
  }
  const struct {
    const char* name;
    // Some of the numbers: the sysex length 8F FF 7F reads as 262143 with one byte behind it; 81
    // 82 is a delta whose bytes both announce another; the delta 0x0FFFFFFF at 96 ticks a quarter
    // lasts about 388 hours.
    QByteArray bytes;
    // Where a file breaks two rules, the row also fixes which check comes first: the oversized one
    // is all zeros, so not MIDI either, yet must be reported as too large.
    SongError error;
  } cases[] = {
      {"empty", {}, SongError::kEmpty},
      {"not MIDI", "RIFF\x04\x00\x00\x00WAVE", SongError::kNotMidi},
      {"RMID without data", QByteArray("RIFF\x04\x00\x00\x00RMID", 12), SongError::kNotMidi},
      {"truncated header", good.left(10), SongError::kTruncatedHeader},
      {"header length past the end", QByteArray("MThd\x00\x00\x01\x00\x00\x00\x00\x01\x00\x60", 14),
       SongError::kTruncatedHeader},
      {"truncated track header", good.left(18), SongError::kTruncatedTrack},
      {"track length past the end", good.left(good.size() - 1), SongError::kTrackPastEnd},
      {"more tracks announced", Smf(1, 96, {track}, 3), SongError::kMissingTracks},
      {"event cut at the chunk's end", Smf(0, 96, {TrackBuilder().Event(0, {0x90, 60}).Chunk(false)}),
       SongError::kTruncatedTrack},
      {"delta cut", Smf(0, 96, {TrackBuilder().Raw("\x81\x82").Chunk(false)}), SongError::kTruncatedTrack},
      {"running status with no status", Smf(0, 96, {TrackBuilder().Event(0, {60, 100}).Chunk()}),
       SongError::kNoRunningStatus},
      {"running status after a meta",
       Smf(0, 96, {TrackBuilder().Event(0, {0x90, 60, 1}).Meta(0, 1, "x").Event(0, {61, 1}).Chunk()}),
       SongError::kNoRunningStatus},
      {"meta length past the end",
       Smf(0, 96,
           {TrackBuilder()
                .Raw(QByteArray("\x00\xFF\x01\x7F"
                                "abc",
                                7))
                .Chunk(false)}),
       SongError::kLengthPastEnd},
      {"sysex length past the end",
       Smf(0, 96, {TrackBuilder().Raw(QByteArray("\x00\xF0\x8F\xFF\x7F\x01", 6)).Chunk(false)}),
       SongError::kLengthPastEnd},
      {"system byte in a track", Smf(0, 96, {TrackBuilder().Event(0, {0xF8}).Chunk()}), SongError::kBadEvent},
      {"SMPTE division", header(0, 0, 0xE728), SongError::kTimecodeDivision},
      {"zero division", header(0, 0, 0), SongError::kZeroDivision},
      {"format 2", Smf(2, 96, {track}), SongError::kFormat2},
      {"hours-long delta", Smf(0, 96, {TrackBuilder().Event(0x0FFFFFFF, {0x90, 60, 1}).Chunk()}),
       SongError::kTooLong},
      {"above the size limit", QByteArray(kMaxSongFileBytes + 1, '\0'), SongError::kTooLarge},
      {"too many events", huge_events, SongError::kTooManyEvents},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SongReading r = ReadSong(c.bytes);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.message.isEmpty());
  }
  // A sound file is still read when a track ends without its end-of-track event.
  EXPECT_EQ(ReadSong(Smf(0, 96, {long_track})).error, SongError::kNone);
}

}  // namespace
}  // namespace singara
