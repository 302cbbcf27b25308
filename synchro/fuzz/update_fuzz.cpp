// libFuzzer target over the opening and the whole check of an update base (Update.mdb).
#include <cstddef>
#include <cstdint>

#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)singara::fuzz::CheckUpdate(data, size);
  return 0;
}
