/*
 * Reads and changes usage maps, which record sets of pages as bits. A map row is either inline
 * (type 0: a start page and a bitmap window) or a reference map (type 1: pointers to bitmap
 * pages). Set moves the window or turns an inline map into a reference map when a page lies
 * outside it. Bitmap pages it appends are then marked used in the global map, where a set bit
 * means free, and NewPage takes the same path for the pages it hands out.
 */
#include "write/usage_map.h"

#include <algorithm>

#include "jet/status.h"
#include "read/row.h"
#include "read/usage_map.h"

namespace jet::write {
namespace {

// Bits count from the lowest of each byte: bit 10 is byte 1, mask 0x04.
bool BitOf(std::span<const std::byte> bits, uint32_t i) { return (Get8(bits, i / 8) >> (i % 8)) & 1; }
void SetBit(std::span<std::byte> bits, uint32_t i, bool on) {
  uint8_t b = Get8(bits, i / 8);
  b = on ? static_cast<uint8_t>(b | 1u << (i % 8)) : static_cast<uint8_t>(b & ~(1u << (i % 8)));
  Put8(bits, i / 8, b);
}

}  // namespace

std::span<std::byte> UsageMaps::MutableRow(uint32_t map) {
  const PageRef page = reader_.Get(format::PointerPage(map));
  const RowSpan row = LocateRow(reader_, *page, format::PointerRow(map));
  // Five bytes are the type and the start page, the least that Set reads from an inline map.
  if (row.size < 5)
    ThrowCorrupt(pager_.path(), "usage map at page " + std::to_string(format::PointerPage(map)) + " row " +
                                    std::to_string(format::PointerRow(map)) + " is missing");
  return pager_.Mutable(format::PointerPage(map))
      .subspan(static_cast<size_t>(row.data - page->data()), row.size);
}

std::vector<uint32_t> UsageMaps::Pages(uint32_t map) { return ReadUsageMap(reader_, map, map == kGlobalMap); }

bool UsageMaps::Test(uint32_t map, uint32_t page) { return UsageMapMarks(reader_, map, page); }

// Does not mark the new page used in the global map; the caller has to, once its own map is
// consistent.
uint32_t UsageMaps::NewBitmapPage(bool fill_free) {
  uint32_t p = pager_.Append();
  auto data = pager_.Mutable(p);
  if (fill_free) std::fill(data.begin() + 4, data.end(), std::byte{0xFF});
  Put8(data, 0, 0x05);
  Put8(data, 1, 0x01);
  return p;
}

void UsageMaps::Set(uint32_t map, uint32_t page, bool on) {
  const bool global = map == kGlobalMap;
  // Pages covered by one bitmap page, after its 4-byte header: 32736 with 4096-byte pages.
  const uint32_t per = (pager_.page_size() - 4) * 8;
  std::vector<uint32_t> pending;  // bitmap pages made here, to be marked used afterwards
  {
    auto row = MutableRow(map);
    if (Get8(row, 0) == 0) {
      uint32_t start = Get32(row, 1);
      uint32_t bits = static_cast<uint32_t>((row.size() - 5) * 8);
      if (page >= start && page - start < bits) {
        SetBit(row.subspan(5), page - start, on);
        return;
      }
      // An ordinary map already counts a page outside its window as absent. The global map counts
      // pages past the window as free, so there the change must be recorded.
      if (!on && !global) return;
      // Out of the window: move it when everything set fits, else promote.
      std::vector<uint32_t> set;
      for (uint32_t i = 0; i < bits; ++i)
        if (BitOf(row.subspan(5), i)) set.push_back(start + i);
      if (!global) {
        uint32_t lo = set.empty() ? page : std::min(set.front(), page);
        uint32_t hi = set.empty() ? page : std::max(set.back(), page);
        // `set` is ascending, so its ends bound it. With a 512-bit window, page 400 set and 600 to
        // add, the start becomes 400 and bits 0 and 200 are set.
        if (hi - lo < bits) {
          std::fill(row.begin() + 5, row.end(), std::byte{0});
          Put32(row, 1, lo);
          for (uint32_t p : set) SetBit(row.subspan(5), p - lo, true);
          SetBit(row.subspan(5), page - lo, true);
          return;
        }
      }
      // Promote: bitmap pages for every range in use.
      std::vector<uint32_t> all = set;
      uint32_t limit = std::max(page + 1, start + bits);
      // The global map's old window is read back from this copy below, since the row is about to
      // become the pointer list.
      Bytes saved(row.begin(), row.end());
      std::fill(row.begin(), row.end(), std::byte{0});
      Put8(row, 0, 1);
      size_t slots = (row.size() - 1) / 4;
      uint32_t last_range = (global ? limit - 1 : std::max(page, set.empty() ? page : set.back())) / per;
      if (last_range >= slots)
        ThrowCorrupt(pager_.path(), "usage map cannot cover page " + std::to_string(page));
      for (uint32_t k = 0; k <= last_range; ++k) {
        bool needed = global;
        if (!global) {
          needed = page / per == k;
          for (uint32_t p : set) needed |= p / per == k;
        }
        if (!needed) continue;
        uint32_t bp = NewBitmapPage(false);
        pending.push_back(bp);
        auto bitmap = pager_.Mutable(bp);
        if (global) {
          // Free: the old window's free pages and everything past the old window.
          for (uint32_t i = 0; i < per; ++i) {
            uint32_t p = k * per + i;
            bool free = p >= start + bits
                            ? true
                            : (p >= start && BitOf(std::span<const std::byte>(saved).subspan(5), p - start));
            SetBit(bitmap.subspan(4), i, free);
          }
        } else {
          for (uint32_t p : set)
            if (p / per == k) SetBit(bitmap.subspan(4), p % per, true);
        }
        // The row is located again rather than using a span taken before the append.
        auto row2 = MutableRow(map);
        Put32(row2, 1 + 4 * k, bp);
      }
    }
  }
  // A reference map.
  auto row = MutableRow(map);
  // Page 40000 falls in range 1, bit 7264, with its pointer at row offset 5. A promoted map also
  // comes here to get the requested bit.
  size_t k = page / per;
  if (1 + 4 * k + 4 > row.size())
    ThrowCorrupt(pager_.path(), "usage map cannot cover page " + std::to_string(page));
  uint32_t bp = Get32(row, 1 + 4 * k);
  if (bp == 0) {
    if (!on && !global) return;
    // A range of the global map without a bitmap starts out all free, that of an ordinary map all
    // clear.
    bp = NewBitmapPage(global);
    pending.push_back(bp);
    Put32(MutableRow(map), 1 + 4 * k, bp);
  }
  SetBit(pager_.Mutable(bp).subspan(4), page % per, on);
  // Left until the pointers and the bit are in place, because this call may itself extend the
  // global map.
  for (uint32_t p : pending) Set(kGlobalMap, p, false);
}

uint32_t UsageMaps::NewPage() {
  uint32_t p = pager_.Append();
  Set(kGlobalMap, p, false);
  return p;
}

}  // namespace jet::write
