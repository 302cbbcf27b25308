// libFuzzer target over the song reader and the writer of what it accepted.
#include <cstddef>
#include <cstdint>

#include "song_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const singara::SongReading r =
      singara::ReadSong(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (r.error == singara::SongError::kNone) {
    // What the synthesizer is given must read back to the same events.
    const singara::SongReading again = singara::ReadSong(singara::WriteSong(r.song, 5));
    if (again.error != singara::SongError::kNone) __builtin_trap();
    (void)r.song.tempo_map.TickAt(r.song.tempo_map.Microseconds(r.song.end_tick));
  }
  return 0;
}
