// Usage maps: which pages belong to a table (its owned-pages map), to an index, or to the long
// values of a column.
//
// A map is a row on a data page. An inline map (type 0) holds a first page and a bitmap; a
// reference map (type 1) holds pointers to bitmap pages (type 0x05), each covering a fixed run of
// pages. ReadUsageMap returns the pages a map marks and UsageMapMarks tests one; the writer reads
// maps through these and changes them through the same layout (format.h).
//
// One thread at a time, through the caller's Pager.
#pragma once

#include <cstdint>
#include <vector>

#include "read/pager.h"

namespace jet {

// Returns the pages marked in the usage map stored at row pointer `map`, in ascending order.
// Throws jet::Error 3049 naming the page when the map's row or a bitmap page is damaged, or the
// map marks a page past the end of the file; with `only_in_file` such pages are left out instead
// (the global map marks the pages the file may grow into as free).
std::vector<uint32_t> ReadUsageMap(Pager& pager, uint32_t map, bool only_in_file = false);

// Whether the usage map stored at row pointer `map` marks `page`; reads only the part of the map
// that covers it. Throws as ReadUsageMap.
bool UsageMapMarks(Pager& pager, uint32_t map, uint32_t page);

}  // namespace jet
