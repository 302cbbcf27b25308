// libFuzzer target over the readers of site pages, header blocks, links and dates.
#include <cstddef>
#include <cstdint>

#include "read_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  singara::bar::ReadEverything(data, size);
  return 0;
}
