// libFuzzer target over the reader of update requests (UpdateQuery.txt).
#include <cstddef>
#include <cstdint>

#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  singara::fuzz::ReadRequest(data, size);
  return 0;
}
