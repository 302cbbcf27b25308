// Runs every reader of site data over one input, as the downloader would meet it: as a page, as a
// header block, as a dropped link and as a date.
#pragma once

#include <cstddef>
#include <cstdint>

namespace singara::bar {

void ReadEverything(const uint8_t* data, size_t size);

}  // namespace singara::bar
