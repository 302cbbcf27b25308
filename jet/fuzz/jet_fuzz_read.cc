// libFuzzer target: a Jet database image, opened and read whole (ReadEverything). The engine
// may refuse the image with jet::Error; any other way out is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/status.h"
#include "read_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    jet::fuzz::ReadEverything(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const jet::Error&) {
  }
  return 0;
}
