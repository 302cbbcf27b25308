// The player's logic apart from its window: what the screen shows at each moment of the song,
// what each key does to the settings, and handing changed settings to the profile recorder.
//
// The screen: before the first syllable the title and the performer with a countdown of the
// lead-in; then the current line, lit syllable by syllable as the song's time passes them, and
// the next line of the same paragraph (a paragraph clears the screen); a status line with the
// settings and the notes.
//
// Thread safety: the GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "Sound.h"
#include "player_command.h"
#include "song_reader.h"

namespace singara {

enum class PlayerKey {
  kTempoUp,
  kTempoDown,
  kTonUp,
  kTonDown,
  kMelody,
  kVolumeUp,
  kVolumeDown,
  kShiftUp,
  kShiftDown,
  kInstrumentUp,
  kInstrumentDown,
  kPause,
};

struct PlayerView {
  QString title;
  QString performer;
  int countdown = -1;  // whole seconds to the first syllable, while the lead-in runs; else -1
  QString lit;         // the current line's sung part
  QString unlit;       // and the rest of it
  QString next;        // the next line of the same paragraph
  QString status;
  bool finished = false;
};

class PlayerLogic {
 public:
  // `performance` must outlive the logic.
  PlayerLogic(const Song& song, const PlayerCommand& command, Performance& performance);

  void Press(PlayerKey key);
  PlayerView View() const;
  const PlayerSettings& Settings() const { return settings_; }
  bool Changed() const { return settings_ != command_.settings; }

  // On the way out: when the user and the song are known and a setting changed, runs the
  // installation's profile recorder with all the switches and waits for it (at most
  // `timeout_ms`). Returns false, after one line on stderr, when the recorder fails.
  bool RecordSettings(const QString& installation_folder, int timeout_ms = 10000) const;

 private:
  struct Line {
    size_t first = 0, end = 0;  // syllable indices
    bool paragraph = false;
  };
  const Song& song_;
  PlayerCommand command_;
  Performance& performance_;
  PlayerSettings settings_;
  std::vector<Line> lines_;
  bool paused_ = false;
  QStringList notes_;
};

}  // namespace singara
