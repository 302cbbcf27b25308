// The sound of a song: FluidSynth playing what the song reader accepted, through one filter that
// applies the player's settings, to the audio device or into a buffer; or, with no device, a
// silent clock that keeps the song's time so the words run on.
//
// The filter (on every event the synthesizer's player hands over, on the audio thread):
//   - notes of every channel but 10 move by the key (/O:), the melody's also by /R:;
//   - a struck-note table sends each note-off to the key its note-on sounded, so a change of key
//     while a note is held never leaves it hanging;
//   - with the melody off its note-ons are dropped; /I: replaces its program changes.
// Tempo is the player's tempo multiplier, volume the synthesizer's gain, pause stops the player
// and silences what sounds.
//
// Thread safety: a Performance is driven from one thread; the filter's state is shared with the
// audio thread under a lock.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "player_command.h"
#include "song_reader.h"

namespace singara {

// The sound font: [Player] SoundFont of the installation's Singara.ini (relative to the
// installation folder unless absolute), else Debian's default-GM alternative, else TimGM6mb.
// Empty when none of them exists.
QString SoundFontPath(const QString& installation_folder);

class Performance {
 public:
  virtual ~Performance() = default;
  virtual void Play() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual void Apply(const PlayerSettings& settings) = 0;
  // The song time (the file's own tempo, µs) of what is heard now.
  virtual int64_t HeardUs() const = 0;
  virtual bool Finished() const = 0;
  virtual bool HasSound() const = 0;
};

// Keeps the song's time with a steady clock, at the tempo of the settings.
std::unique_ptr<Performance> MakeSilentClock(const Song& song, const PlayerSettings& settings);

class FluidSound;

// The song in FluidSynth. Without a device it renders into buffers on demand.
class FluidPerformance : public Performance {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kPeriodFrames = 1024;

  // Loads the sound font and the song; `error` says why not when the result is null.
  static std::unique_ptr<FluidPerformance> Create(const Song& song, const PlayerSettings& settings,
                                                  const QString& sound_font, QString* error);
  ~FluidPerformance() override;

  // Opens the audio device (PulseAudio, else ALSA). False when there is none.
  bool OpenDevice();

  // Renders up to `frames` stereo frames of float samples, interleaved, into `out`; returns the
  // frames written: fewer once the song and the sound after its end are over, 0 at the end.
  size_t Render(float* out, size_t frames);

  void Play() override;
  void SetPaused(bool paused) override;
  void Apply(const PlayerSettings& settings) override;
  int64_t HeardUs() const override;
  bool Finished() const override;
  bool HasSound() const override { return device_open_; }

 private:
  FluidPerformance(const Song& song, const PlayerSettings& settings);
  std::unique_ptr<FluidSound> sound_;
  const Song& song_;
  PlayerSettings settings_;
  bool device_open_ = false;
  bool paused_ = false;
  int quiet_frames_ = 0;
  int64_t tail_frames_ = 0;
  bool player_done_ = false;
};

// Renders the whole song into a 16-bit stereo WAV file at 44100 Hz. False, with `error`, when the
// file cannot be written.
bool RenderWav(FluidPerformance& performance, const QString& path, QString* error);

}  // namespace singara
