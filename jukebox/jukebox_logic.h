// The quick start's logic: a song found by the number typed, or drawn at random, and the player
// started with its karaoke file.
//
// For its whole life the logic holds the song base opened through the search account in the
// workspace "New", and one dynaset over the song list ("SELECT [Список песен].[Номер песни],
// [Список песен].[Karaoke файл] FROM [Список песен]", the base's own order). The window is thin
// over it; tests drive it without a screen.
//
// The typed text is read as a number from its start (leading blanks skipped, up to the first
// character that cannot continue it, 0 when it does not start with one: «0125» is 125, «12a» 12)
// and rounded to the nearest 32-bit whole number; 0, or a number beyond 32 bits, starts nothing.
//
// One thread: the GUI thread of the program.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <random>

#include "jet/engine.h"
#include "jet/recordset.h"
#include "prompt.h"
#include "song_base.h"

namespace singara {

class JukeboxLogic {
 public:
  // Opens the song base of the installation in `folder` and the dynaset over its songs. Throws
  // jet::Error when the base cannot be opened (missing files, a wrong account password, a damaged
  // base); nothing stays open then.
  JukeboxLogic(const QString& folder, Prompt& prompt);
  // Closes the dynaset, then the base and its workspace.
  ~JukeboxLogic();
  JukeboxLogic(const JukeboxLogic&) = delete;
  JukeboxLogic& operator=(const JukeboxLogic&) = delete;

  // True when the base holds no song (the program then ends at load).
  bool Empty() const;

  // The number `text` stands for: 0 when it starts no number or the number needs more than 32 bits.
  static int64_t NumberOf(const QString& text);

  enum class Outcome { kNothing, kNoSuchSong, kStarted, kPlayerFailed };

  // "Воспроизвести": the song numbered as `text` says, found from the first song of the dynaset,
  // and the player started with its karaoke file and no switches (a player that cannot start is
  // reported through the prompt).
  Outcome Play(const QString& text);

  // "Случайная": a song drawn uniformly from the dynaset; its number as number text without blanks,
  // for the window to show and then Play.
  QString RandomSongText();

 private:
  QString folder_;
  Prompt& prompt_;
  jet::DBEngine engine_;
  Song_Base base_;
  std::unique_ptr<jet::Recordset> songs_;
  std::mt19937_64 random_;
};

}  // namespace singara
