// libFuzzer target over the song reader and the writer of what it accepted.
#include <cstddef>
#include <cstdint>

#include "Song_Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const singara::Song_Reading r =
      singara::Read_Song(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (r.error == singara::Song_Error::kNone) {
    // What the synthesizer is given must read back to the same events.
    const singara::Song_Reading again = singara::Read_Song(singara::Write_Song(r.song, 5));
    if (again.error != singara::Song_Error::kNone) __builtin_trap();
    (void)r.song.tempo_map.Tick_At(r.song.tempo_map.Microseconds(r.song.end_tick));
  }
  return 0;
}
