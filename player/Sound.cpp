// The sound of a song through FluidSynth, and the silent clock.
#include "Sound.h"

#include <fluidsynth.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "Module_IniFunc.h"

namespace singara {

// Finds a sound font and gives a song a running clock, with FluidSynth's sound or silently.
// FluidPerformance owns a FluidSound, whose Filter sits between FluidSynth's player and
// synthesizer and rewrites notes and programs. Create builds everything and installs the filter
// before Play may be called; then either OpenDevice has an audio thread pull the samples, or
// Render pulls them on demand, as RenderWav does. Apply carries changed settings to the filter,
// under its mutex, and to tempo and gain. Both clocks report song time, which runs faster than
// real time at a raised tempo.
QString SoundFontPath(const QString& installation_folder) {
  const QString configured = Read_Setting(installation_folder + QStringLiteral("/Singara.ini"),
                                          QStringLiteral("Player"), QStringLiteral("SoundFont"), QString());
  QStringList candidates;
  if (!configured.isEmpty()) candidates << QDir(installation_folder).absoluteFilePath(configured);
  candidates << QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2")
             << QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2");
  // A configured font that is not an existing file is passed over in favour of the system ones.
  for (const QString& c : candidates)
    if (QFileInfo(c).isFile()) return c;
  return {};
}

namespace {

// Song time is base_us_ plus the real time since the last anchor, scaled by factor_. While paused
// or not yet started it is base_us_ alone.
class SilentClock : public Performance {
 public:
  SilentClock(const Song& song, const PlayerSettings& settings)
      : end_us_(song.tempo_map.Microseconds(song.end_tick)), factor_(settings.TempoFactor()) {}
  void Play() override {
    timer_.start();
    running_ = true;
  }
  void SetPaused(bool paused) override {
    if (paused == paused_) return;
    Reanchor();
    paused_ = paused;
  }
  void Apply(const PlayerSettings& settings) override {
    Reanchor();
    factor_ = settings.TempoFactor();
  }
  int64_t HeardUs() const override {
    if (!running_ || paused_) return base_us_;
    return base_us_ + static_cast<int64_t>(static_cast<double>(timer_.nsecsElapsed() / 1000) * factor_);
  }
  bool Finished() const override { return HeardUs() >= end_us_; }
  bool HasSound() const override { return false; }

 private:
  // Folds the time so far into base_us_ and restarts the timer. Callers do this before changing
  // paused_ or factor_, so the past is counted under the old state: 10 s at factor 1.0, then 2 s
  // at 1.5, gives 13 s. On resuming, paused_ is still true here, so the length of the pause is
  // dropped.
  void Reanchor() {
    base_us_ = HeardUs();
    if (running_) timer_.restart();
  }
  int64_t end_us_;
  double factor_;
  QElapsedTimer timer_;
  bool running_ = false;
  bool paused_ = false;
  int64_t base_us_ = 0;
};

}  // namespace

std::unique_ptr<Performance> MakeSilentClock(const Song& song, const PlayerSettings& settings) {
  return std::make_unique<SilentClock>(song, settings);
}

// FluidSynth's objects and the filter between its player and its synthesizer.
class FluidSound {
 public:
  explicit FluidSound(int melody_channel) : melody_(melody_channel) {
    for (auto& channel : struck_) channel.fill(-1);
    programs_.fill(-1);
  }
  // Users go before what they use: the driver pulls from the synthesizer, the player feeds it, and
  // it relies on the settings. The null checks matter because Create can give up halfway.
  ~FluidSound() {
    if (driver) delete_fluid_audio_driver(driver);
    if (player) delete_fluid_player(player);
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
  }

  // Stores the new settings for later events and brings what already sounds into line: held melody
  // notes end when the melody goes off, and a changed instrument takes effect at once.
  void Set(const PlayerSettings& s) {
    std::vector<int> silence;
    int program = -1;
    {
      std::lock_guard lock(mutex_);
      const bool melody_was_on = settings_.melody;
      const int instrument_was = settings_.instrument;
      settings_ = s;
      if (melody_ >= 0 && melody_was_on && !s.melody) {
        for (int key = 0; key < 128; ++key)
          if (struck_[melody_][key] >= 0) {
            silence.push_back(struck_[melody_][key]);
            // Marks the note as ended, so its later note-off is dropped in Handle.
            struck_[melody_][key] = -1;
          }
      }
      // Instruments count from 1 and programs from 0: instrument 25 is program 24. Zero returns to
      // the program last seen in the melody channel's events, or to program 0 when there was none.
      if (melody_ >= 0 && instrument_was != s.instrument)
        program = s.instrument > 0 ? s.instrument - 1 : std::max(programs_[melody_], 0);
    }
    // The synthesizer is called outside the filter's lock.
    for (int key : silence) fluid_synth_noteoff(synth, melody_, key);
    if (program >= 0) fluid_synth_program_change(synth, melody_, program);
  }

  static int Filter(void* data, fluid_midi_event_t* event) {
    auto* self = static_cast<FluidSound*>(data);
    return self->Handle(event);
  }

  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;
  fluid_audio_driver_t* driver = nullptr;

 private:
  // Rewrites the event in place and passes it on. Returning FLUID_OK early swallows the event, and
  // one without a channel from 0 to 15 goes through unchanged.
  int Handle(fluid_midi_event_t* event) {
    const int type = fluid_midi_event_get_type(event);
    const int channel = fluid_midi_event_get_channel(event);
    int extra_off = -1;
    {
      std::lock_guard lock(mutex_);
      if (channel >= 0 && channel < 16) {
        const bool melody = channel == melody_;
        const int key = fluid_midi_event_get_key(event);
        // A note-on with velocity 0 is a note-off by MIDI convention.
        const bool note_on = type == 0x90 && fluid_midi_event_get_velocity(event) > 0;
        const bool note_off = type == 0x80 || (type == 0x90 && !note_on);
        if ((note_on || note_off) && key >= 0 && key < 128) {
          int& sounding = struck_[channel][key];
          if (note_off) {
            if (sounding < 0) return FLUID_OK;  // dropped when struck: nothing to end
            fluid_midi_event_set_key(event, sounding);
            sounding = -1;
          } else {
            if (melody && !settings_.melody) return FLUID_OK;
            // Index 9 is MIDI channel 10, percussion, where a key selects a drum and must not
            // move. With ton 2 and transposition -12, key 60 becomes 50 in the melody and 62 in
            // other channels.
            const int shift = channel == 9 ? 0 : settings_.ton + (melody ? settings_.transposition : 0);
            const int moved = key + shift;
            // A note pushed outside the MIDI range is dropped, not folded back into it.
            if (moved < 0 || moved > 127) return FLUID_OK;
            // Say key 60 sounds as 60 and the shift then becomes 2: a second strike sounds 62, and
            // the table can remember only one key, so 60 is ended separately.
            if (sounding >= 0 && sounding != moved) extra_off = sounding;  // struck again at another key
            sounding = moved;
            fluid_midi_event_set_key(event, moved);
          }
        } else if (type == 0xC0) {
          // Recorded before the replacement below, so that Set can go back to it.
          programs_[channel] = fluid_midi_event_get_program(event);
          if (melody && settings_.instrument > 0)
            fluid_midi_event_set_program(event, settings_.instrument - 1);
        }
      }
    }
    if (extra_off >= 0) fluid_synth_noteoff(synth, channel, extra_off);
    return fluid_synth_handle_midi_event(synth, event);
  }

  std::mutex mutex_;
  // Negative when the song has no melody channel; no event then counts as melody.
  int melody_;
  PlayerSettings settings_;
  // Indexed by channel and the key in the song; holds the key really sounding, or -1 for none.
  std::array<std::array<int, 128>, 16> struck_;
  std::array<int, 16> programs_;
};

FluidPerformance::FluidPerformance(const Song& song, const PlayerSettings& settings)
    : sound_(std::make_unique<FluidSound>(song.melody_channel)), song_(song), settings_(settings) {}

// Defined here because deleting sound_ needs the complete FluidSound, which the header only
// declares.
FluidPerformance::~FluidPerformance() = default;

std::unique_ptr<FluidPerformance> FluidPerformance::Create(const Song& song, const PlayerSettings& settings,
                                                           const QString& sound_font, QString* error) {
  // FluidSynth prints its own complaints; the player reports in its own words.
  fluid_set_log_function(FLUID_ERR, nullptr, nullptr);
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  // The constructor is private, so make_unique cannot reach it. From here p owns all that is
  // created, and each early return frees it.
  std::unique_ptr<FluidPerformance> p(new FluidPerformance(song, settings));
  FluidSound& s = *p->sound_;
  s.settings = new_fluid_settings();
  fluid_settings_setnum(s.settings, "synth.sample-rate", kSampleRate);
  fluid_settings_setint(s.settings, "audio.period-size", kPeriodFrames);
  // HeardUs counts on two periods for its latency; change both together.
  fluid_settings_setint(s.settings, "audio.periods", 2);
  fluid_settings_setint(s.settings, "synth.cpu-cores", 1);
  // Samples are loaded as presets come into use: a large sound font costs only what the song plays.
  fluid_settings_setint(s.settings, "synth.dynamic-sample-loading", 1);
  // The player advances with the samples rendered, not with the system clock, so Render can run
  // faster than real time and ticks stay in step with the audio.
  fluid_settings_setstr(s.settings, "player.timing-source", "sample");
  s.synth = new_fluid_synth(s.settings);
  if (!s.synth) {
    *error = QStringLiteral("Синтезатор не запускается");
    return nullptr;
  }
  if (sound_font.isEmpty() ||
      fluid_synth_sfload(s.synth, QFile::encodeName(sound_font).constData(), 1) == FLUID_FAILED) {
    *error = sound_font.isEmpty() ? QStringLiteral("Не найден звуковой банк (SoundFont)")
                                  : QStringLiteral("Звуковой банк не загружается: ") + sound_font;
    return nullptr;
  }
  s.player = new_fluid_player(s.synth);
  const QByteArray midi =
      WriteSong(song, settings.instrument > 0 ? settings.instrument - 1 : -1, WriteTiming::kSteadyClock);
  if (!s.player ||
      fluid_player_add_mem(s.player, midi.constData(), static_cast<size_t>(midi.size())) != FLUID_OK) {
    *error = QStringLiteral("Синтезатор не принял песню");
    return nullptr;
  }
  fluid_player_set_playback_callback(s.player, &FluidSound::Filter, &s);
  // Comes last because it calls both the synthesizer and the player.
  p->Apply(settings);
  return p;
}

bool FluidPerformance::OpenDevice() {
  // The driver name is read when the driver is created, so it is set anew before each attempt.
  for (const char* driver : {"pulseaudio", "alsa"}) {
    fluid_settings_setstr(sound_->settings, "audio.driver", driver);
    sound_->driver = new_fluid_audio_driver(sound_->settings, sound_->synth);
    if (sound_->driver) {
      device_open_ = true;
      return true;
    }
  }
  return false;
}

void FluidPerformance::Play() { fluid_player_play(sound_->player); }

void FluidPerformance::SetPaused(bool paused) {
  // Repeated calls with the same state do nothing.
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    fluid_player_stop(sound_->player);
    // Stopping the player sends no note-offs, so held notes would ring on; -1 means all channels.
    fluid_synth_all_sounds_off(sound_->synth, -1);
  } else {
    fluid_player_play(sound_->player);
  }
}

void FluidPerformance::Apply(const PlayerSettings& settings) {
  settings_ = settings;
  sound_->Set(settings);
  fluid_player_set_tempo(sound_->player, FLUID_PLAYER_TEMPO_INTERNAL, settings.TempoFactor());
  // Volume 100 gives a gain of 0.2, volume 50 gives 0.1.
  fluid_synth_set_gain(sound_->synth, static_cast<float>(0.2 * settings.volume / 100.0));
}

int64_t FluidPerformance::HeardUs() const {
  const int tick = fluid_player_get_current_tick(sound_->player);
  // Widened first: the product would overflow 32 bits beyond tick 2147483.
  const int64_t us = int64_t{std::max(tick, 0)} * 1000 / kSteadyTicksPerMs;
  if (!device_open_) return us;
  // What the device plays now left the synthesizer two periods ago.
  const int64_t latency_us = int64_t{2} * kPeriodFrames * 1'000'000 / kSampleRate;
  return std::max<int64_t>(
      0, us - static_cast<int64_t>(static_cast<double>(latency_us) * settings_.TempoFactor()));
}

bool FluidPerformance::Finished() const {
  return fluid_player_get_status(sound_->player) == FLUID_PLAYER_DONE;
}

size_t FluidPerformance::Render(float* out, size_t frames) {
  // After the player is done the sound rings on until a quarter second rounds to silence in 16
  // bits, for at most ten seconds.
  constexpr int kQuietNeeded = kSampleRate / 4;
  constexpr int64_t kLongestTail = int64_t{10} * kSampleRate;
  // Checked between blocks, so the tail can run over its limit by part of a block.
  if (player_done_ && (quiet_frames_ >= kQuietNeeded || tail_frames_ >= kLongestTail)) return 0;
  const auto n = static_cast<int>(std::min<size_t>(frames, 4096));
  // Both channels go to one buffer with a stride of 2: left at even indexes, right at odd ones.
  fluid_synth_write_float(sound_->synth, n, out, 0, 2, out, 1, 2);
  if (!player_done_) {
    // Any status but playing sets this for good, so Play has to come before the first Render.
    player_done_ = fluid_player_get_status(sound_->player) != FLUID_PLAYER_PLAYING;
    return static_cast<size_t>(n);
  }
  tail_frames_ += n;
  for (int i = 0; i < n; ++i) {
    const bool quiet = std::fabs(out[2 * i]) * 32767.0f < 0.5f && std::fabs(out[2 * i + 1]) * 32767.0f < 0.5f;
    // The silence must be unbroken: one audible frame starts the count again.
    quiet_frames_ = quiet ? quiet_frames_ + 1 : 0;
  }
  return static_cast<size_t>(n);
}

namespace {

// Least significant byte first: 44100 in four bytes is 44 AC 00 00 in hex.
void PutLe(QByteArray& b, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The header is 44 bytes long; the RIFF size counts all but its first 8, hence 36 plus the data. A
// stereo frame of 16-bit samples takes 4 bytes, which gives 176400 bytes a second.
QByteArray WavHeader(uint32_t data_bytes) {
  QByteArray h = "RIFF";
  PutLe(h, 36 + data_bytes, 4);
  h += "WAVEfmt ";
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);  // PCM
  PutLe(h, 2, 2);
  PutLe(h, FluidPerformance::kSampleRate, 4);
  PutLe(h, FluidPerformance::kSampleRate * 4, 4);
  PutLe(h, 4, 2);
  PutLe(h, 16, 2);
  h += "data";
  PutLe(h, data_bytes, 4);
  return h;
}

}  // namespace

bool RenderWav(FluidPerformance& performance, const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *error = QStringLiteral("Не удаётся записать файл ") + path;
    return false;
  }
  // Holds the place of the header until the length is known; the end of the function overwrites
  // it.
  file.write(WavHeader(0));
  performance.Play();
  std::vector<float> block(2 * 4096);
  QByteArray pcm;
  uint64_t data_bytes = 0;
  for (;;) {
    const size_t frames = performance.Render(block.data(), 4096);
    if (frames == 0) break;
    pcm.resize(static_cast<qsizetype>(frames * 4));
    for (size_t i = 0; i < frames * 2; ++i) {
      // Clamping keeps loud passages from wrapping round. A sample of 0.5 becomes 16384, stored as
      // 00 40, and -1.0 becomes -32767.
      const auto v = static_cast<int16_t>(std::lround(std::clamp(block[i], -1.0f, 1.0f) * 32767.0f));
      pcm[static_cast<qsizetype>(2 * i)] = static_cast<char>(v & 0xFF);
      pcm[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>((v >> 8) & 0xFF);
    }
    if (file.write(pcm) != pcm.size()) {
      *error = QStringLiteral("Не удаётся записать файл ") + path;
      return false;
    }
    data_bytes += static_cast<uint64_t>(pcm.size());
  }
  // The size fields have 32 bits, so the length is capped at a value to which 36 can still be
  // added. Flushing brings delayed write errors into the result.
  if (!file.seek(0) ||
      file.write(WavHeader(static_cast<uint32_t>(std::min<uint64_t>(data_bytes, UINT32_MAX - 36)))) != 44 ||
      !file.flush()) {
    *error = QStringLiteral("Не удаётся записать файл ") + path;
    return false;
  }
  return true;
}

}  // namespace singara
