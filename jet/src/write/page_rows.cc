#include "write/page_rows.h"

#include <algorithm>
#include <cstring>

namespace jet::write {

uint32_t RowCount(std::span<const std::byte> page) { return Get16(page, 12); }

std::optional<RowSlot> FindRow(std::span<const std::byte> page, uint32_t row) {
  uint32_t n = RowCount(page);
  if (row >= n || kDataHeader + 2 * n > page.size()) return std::nullopt;
  uint16_t raw = Get16(page, kDataHeader + 2 * row);
  RowSlot s;
  s.flags = raw & 0xE000;
  s.start = raw & 0x1FFF;
  s.end = page.size();
  if (row > 0) s.end = Get16(page, kDataHeader + 2 * (row - 1)) & 0x1FFF;
  if (s.start < kDataHeader + 2 * n || s.start > s.end || s.end > page.size()) {
    if ((s.flags & kRowDeleted) == kRowDeleted) {
      s.start = s.end = std::min<size_t>(s.end, page.size());
      return s;
    }
    return std::nullopt;
  }
  return s;
}

std::vector<PageRow> PageRows(std::span<const std::byte> page) {
  std::vector<PageRow> rows;
  uint32_t n = RowCount(page);
  for (uint32_t i = 0; i < n; ++i) {
    PageRow r;
    auto s = FindRow(page, i);
    if (!s) {
      r.flags = kRowDeleted;
    } else {
      r.flags = s->flags;
      if ((r.flags & kRowDeleted) != kRowDeleted)
        r.data.assign(page.begin() + s->start, page.begin() + s->end);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

size_t FreeSpaceFor(size_t page_size, const std::vector<PageRow>& rows) {
  size_t used = kDataHeader + 2 * (rows.size() + 1);
  for (const auto& r : rows) used += r.data.size();
  return used >= page_size ? 0 : page_size - used;
}

bool LayOutPage(std::span<std::byte> page, uint32_t owner, bool lval, const std::vector<PageRow>& rows) {
  size_t used = kDataHeader + 2 * rows.size();
  for (const auto& r : rows) used += r.data.size();
  if (used > page.size() || rows.size() > kMaxRowsPerPage) return false;
  std::fill(page.begin(), page.end(), std::byte{0});
  Put8(page, 0, 0x01);
  Put8(page, 1, 0x01);
  if (lval)
    std::memcpy(page.data() + 4, "LVAL", 4);
  else
    Put32(page, 4, owner);
  Put16(page, 12, static_cast<uint32_t>(rows.size()));
  size_t end = page.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t start = end - rows[i].data.size();
    std::copy(rows[i].data.begin(), rows[i].data.end(), page.begin() + start);
    Put16(page, kDataHeader + 2 * i, static_cast<uint32_t>(start) | rows[i].flags);
    end = start;
  }
  Put16(page, 2, static_cast<uint32_t>(page.size() - used));
  return true;
}

std::optional<uint32_t> AppendRow(std::span<std::byte> page, std::span<const std::byte> data,
                                  uint16_t flags) {
  uint32_t n = RowCount(page);
  if (n >= kMaxRowsPerPage) return std::nullopt;
  size_t low = page.size();
  if (n > 0) low = Get16(page, kDataHeader + 2 * (n - 1)) & 0x1FFF;
  size_t table_end = kDataHeader + 2 * (n + 1);
  if (low < table_end || low - table_end < data.size()) return std::nullopt;
  size_t start = low - data.size();
  std::copy(data.begin(), data.end(), page.begin() + start);
  Put16(page, kDataHeader + 2 * n, static_cast<uint32_t>(start) | flags);
  Put16(page, 12, n + 1);
  Put16(page, 2, static_cast<uint32_t>(start - table_end));
  return n;
}

}  // namespace jet::write
