// Reading a song file: our reader against FluidSynth's own loader, on the same bytes, rounds
// interleaved. FluidSynth reads a file when its player starts; it is timed from handing the bytes
// over to the end of the first rendered block.
//
// Usage: player_read_bench FILE [ROUNDS]
#include <fluidsynth.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "song_reader.h"

namespace {

double Seconds_Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: player_read_bench FILE [ROUNDS]\n", stderr);
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) return 1;
  const QByteArray bytes = file.readAll();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_synth_t* synth = new_fluid_synth(settings);
  std::vector<double> ours, theirs;
  std::vector<float> block(2 * 64);
  size_t events = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    const singara::SongReading reading = singara::ReadSong(bytes);
    ours.push_back(Seconds_Since(start));
    events = reading.song.events.size();
    if (reading.error != singara::SongError::kNone)
      std::fprintf(stderr, "ours refused it: %s\n", reading.message.toUtf8().constData());

    start = std::chrono::steady_clock::now();
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add_mem(player, bytes.constData(), static_cast<size_t>(bytes.size()));
    fluid_player_play(player);
    fluid_synth_write_float(synth, 64, block.data(), 0, 2, block.data(), 1, 2);
    theirs.push_back(Seconds_Since(start));
    fluid_player_stop(player);
    delete_fluid_player(player);
    fluid_synth_system_reset(synth);
  }
  std::printf(
      "read %lld bytes (%zu events), median of %d rounds: ours %.3f s, fluidsynth %.3f s, ratio "
      "ours/fluidsynth %.3f\n",
      static_cast<long long>(bytes.size()), events, rounds, Median(ours), Median(theirs),
      Median(ours) / Median(theirs));
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return 0;
}
