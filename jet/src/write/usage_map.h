// Usage maps: bitmaps of pages, kept as rows on data pages.
//
// A table has two (the pages it owns, and those of them with room), each long-value column two
// and each index one; page 1 row 0 is the global map, whose set bits mark free pages. An inline
// map (type 0) holds a start page and a bitmap in the row itself; a reference map (type 1) holds
// pointers to bitmap pages (type 0x05), pointer k covering the pages from k * (page size - 4) * 8.
// The row's size never changes: an inline map whose window cannot take a page any more is moved
// (new start page) or promoted to a reference map. Maps are read through the reader
// (read/usage_map.h); this class only changes them. Used inside a transaction of the pager.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "write/pager.h"

namespace jet::write {

inline constexpr uint32_t kGlobalMap = (1u << 8) | 0;  // page 1, row 0

class UsageMaps {
 public:
  explicit UsageMaps(Pager& pager) : pager_(pager), source_(pager), reader_(&source_, format::kJet4) {}

  // The pages whose bit is set in the map stored at row pointer `map`, ascending. For the global
  // map only pages inside the file are listed.
  std::vector<uint32_t> Pages(uint32_t map);
  bool Test(uint32_t map, uint32_t page);
  void Set(uint32_t map, uint32_t page, bool on);

  // A new page at the end of the file, marked used in the global map.
  uint32_t NewPage();

 private:
  std::span<std::byte> MutableRow(uint32_t map);
  uint32_t NewBitmapPage(bool fill_free);

  Pager& pager_;
  PagerSource source_;
  jet::Pager reader_;
};

}  // namespace jet::write
