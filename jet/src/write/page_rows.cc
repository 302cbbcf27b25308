/*
 * Reads and writes the rows of a Jet data page held in memory. Reading goes through FindRow, which
 * turns a row number into bounds and flags, and PageRows copies a whole page out that way.
 * LayOutPage packs such a list back, while AppendRow adds one row without moving the others. Both
 * keep the same layout: the offset table grows up from the header while row data grows down from
 * the page end, so the gap between them is the free space.
 */
#include "write/page_rows.h"

#include <algorithm>
#include <cstring>

#include "read/row.h"

namespace jet::write {

uint32_t RowCount(std::span<const std::byte> page) { return Get16(page, kJet4.data_row_count); }

std::optional<RowSlot> FindRow(std::span<const std::byte> page, uint32_t row) {
  const auto* data = reinterpret_cast<const uint8_t*>(page.data());
  jet::RowSpan span;
  // An empty string from ReadRowSlot means success; other text means that the slot cannot be used.
  if (!jet::ReadRowSlot(kJet4, data, static_cast<uint32_t>(page.size()), row, span).empty())
    return std::nullopt;
  RowSlot s;
  s.flags = span.flags;
  s.start = span.data ? static_cast<size_t>(span.data - data) : 0;
  s.end = s.start + span.size;
  return s;
}

std::vector<PageRow> PageRows(std::span<const std::byte> page) {
  std::vector<PageRow> rows;
  uint32_t n = RowCount(page);
  for (uint32_t i = 0; i < n; ++i) {
    PageRow r;
    auto s = FindRow(page, i);
    // A slot that cannot be read still takes its place in the list as a deleted row, so the rows
    // after it keep their numbers.
    if (!s) {
      r.flags = kRowDeleted;
    } else {
      r.flags = s->flags;
      // Both bits of kRowDeleted must be set, because each of them alone marks a pointer or a
      // target row, whose data is kept.
      if ((r.flags & kRowDeleted) != kRowDeleted)
        r.data.assign(page.begin() + s->start, page.begin() + s->end);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

size_t FreeSpaceFor(size_t page_size, const std::vector<PageRow>& rows) {
  // One row of 100 bytes on a 4096-byte page uses 14 + 2 * 2 + 100 = 118 bytes, which leaves 3978.
  size_t used = kDataHeader + 2 * (rows.size() + 1);
  for (const auto& r : rows) used += r.data.size();
  return used >= page_size ? 0 : page_size - used;
}

bool LayOutPage(std::span<std::byte> page, uint32_t owner, bool lval, const std::vector<PageRow>& rows) {
  size_t used = kDataHeader + 2 * rows.size();
  for (const auto& r : rows) used += r.data.size();
  // The check comes before the page is cleared, so a failed call changes nothing.
  if (used > page.size() || rows.size() > kMaxRowsPerPage) return false;
  std::fill(page.begin(), page.end(), std::byte{0});
  Put8(page, 0, kPageData);
  Put8(page, 1, 0x01);
  if (lval)
    std::memcpy(page.data() + kDataOwner, kLongValueMagic, 4);
  else
    Put32(page, kDataOwner, owner);
  Put16(page, kJet4.data_row_count, static_cast<uint32_t>(rows.size()));
  size_t end = page.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    // An empty row starts where it ends and takes only its table entry.
    size_t start = end - rows[i].data.size();
    std::copy(rows[i].data.begin(), rows[i].data.end(), page.begin() + start);
    Put16(page, kDataHeader + 2 * i, static_cast<uint32_t>(start) | rows[i].flags);
    end = start;
  }
  Put16(page, kDataFreeSpace, static_cast<uint32_t>(page.size() - used));
  return true;
}

std::optional<uint32_t> AppendRow(std::span<std::byte> page, std::span<const std::byte> data,
                                  uint16_t flags) {
  uint32_t n = RowCount(page);
  if (n >= kMaxRowsPerPage) return std::nullopt;
  size_t low = page.size();
  // The last row starts lowest, so its offset bounds the free gap.
  if (n > 0) low = Get16(page, kDataHeader + 2 * (n - 1)) & kRowOffsetMask;
  size_t table_end = kDataHeader + 2 * (n + 1);
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (low < table_end || low - table_end < data.size()) return std::nullopt;
  size_t start = low - data.size();
  std::copy(data.begin(), data.end(), page.begin() + start);
  Put16(page, kDataHeader + 2 * n, static_cast<uint32_t>(start) | flags);
  Put16(page, kJet4.data_row_count, n + 1);
  Put16(page, kDataFreeSpace, static_cast<uint32_t>(start - table_end));
  return n;
}

}  // namespace jet::write
