#include "read/usage_map.h"

#include "bytes.h"
#include "read/row.h"

namespace jet {

using namespace format;

namespace {

// Appends the pages marked in `bits`, bit 0 of byte 0 being page `first`. A page past the end of
// the file means the map is damaged.
void AddBits(const Pager& pager, uint32_t map_page, const uint8_t* bits, uint32_t bytes, uint64_t first,
             std::vector<uint32_t>& out) {
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t b = bits[i];
    while (b) {
      const int bit = __builtin_ctz(b);
      b = static_cast<uint8_t>(b & (b - 1));
      const uint64_t page = first + uint64_t{i} * 8 + static_cast<uint64_t>(bit);
      if (page >= pager.page_count())
        pager.Corrupt(map_page,
                      "usage map marks page " + std::to_string(page) + ", past the end of the file");
      out.push_back(static_cast<uint32_t>(page));
    }
  }
}

}  // namespace

std::vector<uint32_t> ReadUsageMap(Pager& pager, uint32_t map) {
  const uint32_t map_page = PointerPage(map);
  PageRef page = pager.Get(map_page);
  const RowSpan row = LocateRow(pager, *page, PointerRow(map));
  if (row.size < 1) pager.Corrupt(map_page, "usage map row " + std::to_string(PointerRow(map)) + " is empty");
  std::vector<uint32_t> pages;
  if (row.data[0] == kUsageMapInline) {
    if (row.size < 5) pager.Corrupt(map_page, "inline usage map shorter than its header");
    AddBits(pager, map_page, row.data + 5, row.size - 5, LoadU32(row.data + 1), pages);
  } else if (row.data[0] == kUsageMapReference) {
    const Layout& L = pager.layout();
    const uint32_t count = (row.size - 1) / 4;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t bitmap_page = LoadU32(row.data + 1 + 4 * k);
      if (bitmap_page == 0) continue;
      PageRef bm = pager.Get(bitmap_page);
      if (bm->type() != kPageUsageMap)
        pager.Corrupt(bitmap_page,
                      "expected a usage bitmap page (type 5), found type " + std::to_string(bm->type()));
      AddBits(pager, bitmap_page, bm->data() + kUsageMapPageHeader, L.page_size - kUsageMapPageHeader,
              uint64_t{k} * L.usage_bits_per_page(), pages);
    }
  } else {
    pager.Corrupt(map_page, "usage map of unknown type " + std::to_string(row.data[0]));
  }
  return pages;
}

}  // namespace jet
