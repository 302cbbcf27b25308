// The player's command line: the song file, the switches of the suite's launcher and the two
// extras of the player itself.
//
//   Playdeck "SONG.kar" [/U:user /S:song /T:tempo /O:key /M:on|off /V:volume /R:shift /I:program]
//            [--render OUT.wav] [--cues OUT.txt]
//
// The switches are read by the profile recorder's rules (player_switches.h). Values outside
// their range are clamped, each with a note for the status line; unknown switches and numbers
// that do not read as numbers give notes too, and the song still plays.
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <QStringList>

namespace singara {

struct PlayerSettings {
  int tempo = 0;          // /T: % change, -50..50
  int ton = 0;            // /O: semitones, -12..12
  bool melody = true;     // /M:
  int volume = 100;       // /V: %, 0..200
  int transposition = 0;  // /R: semitones of the melody on top of the key, -24..24
  int instrument = 0;     // /I: 0 the file's, 1..128 a General MIDI program
  bool operator==(const PlayerSettings&) const = default;

  double TempoFactor() const { return 1.0 + tempo / 100.0; }
};

struct SettingRange {
  int low, high, step;
};
inline constexpr SettingRange kTempoRange{-50, 50, 5};
inline constexpr SettingRange kTonRange{-12, 12, 1};
inline constexpr SettingRange kVolumeRange{0, 200, 10};
inline constexpr SettingRange kTranspositionRange{-24, 24, 1};
inline constexpr SettingRange kInstrumentRange{0, 128, 1};

struct PlayerCommand {
  QString song_file;    // empty: none given
  QString render_file;  // --render
  QString cues_file;    // --cues
  int64_t user = 0;     // /U:
  int64_t song = 0;     // /S:
  PlayerSettings settings;
  QStringList notes;    // what was clamped, unknown or not a number
  QString usage_error;  // a missing value of --render or --cues
};

// `arguments` are argv[1..]. Empty arguments are skipped; the first argument that is neither an
// extra nor its value is the song file; every other argument is switch text.
PlayerCommand ReadPlayerCommand(const QStringList& arguments);

// The switch text the profile recorder is given for `settings`:
// "/U:u /S:s /T:t /O:o /M:on|off /V:v /R:r /I:i".
QStringList ProfileArguments(int64_t user, int64_t song, const PlayerSettings& settings);

}  // namespace singara
