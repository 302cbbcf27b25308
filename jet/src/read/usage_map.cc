#include "read/usage_map.h"

#include "bytes.h"
#include "read/row.h"

namespace jet {

using namespace format;

namespace {

// Appends the pages marked in `bits`, bit 0 of byte 0 being page `first`. A page past the end of
// the file means the map is damaged, or with `only_in_file` that the listing is done.
void AddBits(const Pager& pager, uint32_t map_page, const uint8_t* bits, uint32_t bytes, uint64_t first,
             bool only_in_file, std::vector<uint32_t>& out) {
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t b = bits[i];
    while (b) {
      const int bit = __builtin_ctz(b);
      b = static_cast<uint8_t>(b & (b - 1));
      const uint64_t page = first + uint64_t{i} * 8 + static_cast<uint64_t>(bit);
      if (page >= pager.page_count()) {
        if (only_in_file) return;
        pager.Corrupt(map_page,
                      "usage map marks page " + std::to_string(page) + ", past the end of the file");
      }
      out.push_back(static_cast<uint32_t>(page));
    }
  }
}

// The row that holds the map at row pointer `map`, at least its type byte long.
RowSpan MapRow(Pager& pager, uint32_t map, PageRef& keep) {
  const uint32_t map_page = PointerPage(map);
  keep = pager.Get(map_page);
  const RowSpan row = LocateRow(pager, *keep, PointerRow(map));
  if (row.size < 1) pager.Corrupt(map_page, "usage map row " + std::to_string(PointerRow(map)) + " is empty");
  if (row.data[0] == kUsageMapInline && row.size < 5)
    pager.Corrupt(map_page, "inline usage map shorter than its header");
  if (row.data[0] != kUsageMapInline && row.data[0] != kUsageMapReference)
    pager.Corrupt(map_page, "usage map of unknown type " + std::to_string(row.data[0]));
  return row;
}

// The bitmap page that pointer `k` of a reference map names, or null for none.
PageRef BitmapPage(Pager& pager, const RowSpan& row, uint32_t k) {
  if (1 + 4 * uint64_t{k} + 4 > row.size) return nullptr;
  const uint32_t bitmap_page = LoadU32(row.data + 1 + 4 * k);
  if (bitmap_page == 0) return nullptr;
  PageRef bm = pager.Get(bitmap_page);
  if (bm->type() != kPageUsageMap)
    pager.Corrupt(bitmap_page,
                  "expected a usage bitmap page (type 5), found type " + std::to_string(bm->type()));
  return bm;
}

}  // namespace

std::vector<uint32_t> ReadUsageMap(Pager& pager, uint32_t map, bool only_in_file) {
  PageRef page;
  const RowSpan row = MapRow(pager, map, page);
  std::vector<uint32_t> pages;
  if (row.data[0] == kUsageMapInline) {
    AddBits(pager, page->number, row.data + 5, row.size - 5, LoadU32(row.data + 1), only_in_file, pages);
    return pages;
  }
  const Layout& L = pager.layout();
  const uint32_t count = (row.size - 1) / 4;
  for (uint32_t k = 0; k < count; ++k)
    if (PageRef bm = BitmapPage(pager, row, k))
      AddBits(pager, bm->number, bm->data() + kUsageMapPageHeader, L.page_size - kUsageMapPageHeader,
              uint64_t{k} * L.usage_bits_per_page(), only_in_file, pages);
  return pages;
}

bool UsageMapMarks(Pager& pager, uint32_t map, uint32_t page) {
  PageRef keep;
  const RowSpan row = MapRow(pager, map, keep);
  auto bit = [](const uint8_t* bits, uint64_t i) { return (bits[i / 8] >> (i % 8)) & 1; };
  if (row.data[0] == kUsageMapInline) {
    const uint32_t first = LoadU32(row.data + 1);
    return page >= first && uint64_t{page - first} < uint64_t{row.size - 5} * 8 &&
           bit(row.data + 5, page - first);
  }
  const uint32_t per = pager.layout().usage_bits_per_page();
  const PageRef bm = BitmapPage(pager, row, page / per);
  return bm && bit(bm->data() + kUsageMapPageHeader, page % per);
}

}  // namespace jet
