// Rows on data pages: where each row lies, and laying a page out again.
//
// A Jet 4 data page has 14 bytes of header (type, free space, owner, row count at 12) and a table
// of u16 row offsets from 14; rows are packed from the end of the page downwards, row i ending
// where row i - 1 starts. The high bits of an offset flag deleted rows (0xC000), rows that only
// hold a pointer to where their data moved (0x4000) and rows that are such a target (0x8000).
// Rows keep their numbers for life: indexes and pointers name them by page and number.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format.h"
#include "write/bytes.h"

namespace jet::write {

using namespace ::jet::format;  // kRowDeleted, kRowOverflowPointer, kRowOverflowTarget, kMaxRowsPerPage

inline constexpr size_t kDataHeader = format::kJet4.data_row_table;

struct RowSlot {
  uint16_t flags = 0;  // kRowDeleted, kRowOverflowPointer, kRowOverflowTarget bits
  size_t start = 0;
  size_t end = 0;
};

// Row `row` of the data page, or nothing when the number or its bounds are out of the page.
std::optional<RowSlot> FindRow(std::span<const std::byte> page, uint32_t row);
uint32_t RowCount(std::span<const std::byte> page);

struct PageRow {
  uint16_t flags = 0;
  Bytes data;  // empty for a deleted row
};

// Lays `rows` out on an empty data page of table `owner` (or "LVAL" when lval). Returns false,
// leaving `page` untouched, when they do not fit.
bool LayOutPage(std::span<std::byte> page, uint32_t owner, bool lval, const std::vector<PageRow>& rows);
// The rows of a data page as they are.
std::vector<PageRow> PageRows(std::span<const std::byte> page);
// Free bytes of a page laid out from `rows`, for one more row (its offset entry counted).
size_t FreeSpaceFor(size_t page_size, const std::vector<PageRow>& rows);

// Appends `data` as a new row of the page when it fits (no relayout). Returns its number.
std::optional<uint32_t> AppendRow(std::span<std::byte> page, std::span<const std::byte> data,
                                  uint16_t flags = 0);

}  // namespace jet::write
