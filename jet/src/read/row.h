// Rows: finding a row on a data page, following overflow rows, and decoding a row's columns.
//
// LocateRow and FetchRow give a row's bytes; RowDecoder parses one row's layout (column count,
// null mask, fixed area, variable-offset table — with the jump table of Jet 3) once and then
// decodes any column on demand, so a caller may test one column before decoding the rest.
// RowCursor walks a table's rows through its owned-pages usage map, skipping deleted rows and
// overflow targets (they are reached through their pointer rows); RowFetcher reads one row by its
// pointer, as an index entry or a bookmark gives it.
//
// One thread at a time, through the caller's Pager; a RowSpan is valid while its PageRef lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "read/cell.h"
#include "read/pager.h"
#include "read/tabledef.h"
#include "read/text.h"

namespace jet {

struct RowSpan {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint16_t flags = 0;  // the high bits of the row's offset entry (format::kRow*)

  bool deleted() const { return (flags & format::kRowDeleted) == format::kRowDeleted; }
  bool overflow_pointer() const { return (flags & format::kRowDeleted) == format::kRowOverflowPointer; }
  bool overflow_target() const { return (flags & format::kRowDeleted) == format::kRowOverflowTarget; }
};

// Row `row` of the data page `page` (`size` bytes; its type not checked): its bytes and flags, no
// bytes for a deleted row. Returns why it cannot be read (the row table overruns the page, the
// number is past the table, the bytes lie outside the row area), or an empty string. For
// LocateRow, and for the writer, which changes rows in place.
std::string ReadRowSlot(const format::Layout& layout, const uint8_t* page, uint32_t size, uint32_t row,
                        RowSpan& out);

// Number of rows in the row-offset table of data page `page`, checked to fit in the page.
uint32_t RowCount(const Pager& pager, const Page& page);

// Row `row` of data page `page`. Throws jet::Error 3049 when the page is no data page, the row
// does not exist, or its offsets leave the page.
RowSpan LocateRow(const Pager& pager, const Page& page, uint32_t row);

// The data of the row at pointer `ptr`, following overflow pointer rows; `keep` holds the page the
// returned bytes live in. Throws 3049 when the chain is deleted, loops or leaves the file.
RowSpan FetchRow(Pager& pager, uint32_t ptr, PageRef& keep);

class RowDecoder {
 public:
  // `text` decodes Jet 3 text (the database's code page). All three must outlive the decoder.
  RowDecoder(Pager& pager, const TableDef& def, const CodePage& text);

  // Parses a row's layout; `page` and `row` name it in errors. Throws 3049 when the row is damaged.
  void Load(const RowSpan& row, uint32_t page, uint32_t row_number);

  // Whether column `c` is null in the loaded row (Yes/No columns are never null).
  bool IsNull(const Column& c) const;
  // Decodes column `c` of the loaded row into `out` (reusing its buffer). Long values are read
  // through the Pager. Throws 3049 when the column's bytes are damaged.
  void Decode(const Column& c, Cell& out);

  // The raw bytes of column `c` (fixed area or variable slot; a long value's 12-byte field), or an
  // empty span when null. For the writer and index code.
  std::span<const uint8_t> Raw(const Column& c) const;

  uint32_t columns_in_row() const { return row_columns_; }

 private:
  [[noreturn]] void Damaged(const std::string& why) const;
  bool MaskBit(uint32_t number) const;
  void DecodeText(std::span<const uint8_t> bytes, std::string& out) const;

  Pager& pager_;
  const TableDef& def_;
  const CodePage& text_;
  const format::Layout& layout_;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t page_ = 0, row_ = 0;
  uint32_t row_columns_ = 0;
  const uint8_t* mask_ = nullptr;
  uint32_t mask_size_ = 0;
  uint32_t fixed_end_ = 0;  // end of the fixed area (offset in the row)
  uint32_t var_count_ = 0;
  std::vector<uint32_t> var_offsets_;  // var_count_ + 1 entries: starts, then the end of the data
  std::string scratch_;
};

// Reads single rows by their pointer (an index entry, a bookmark), following overflow rows.
class RowFetcher {
 public:
  RowFetcher(Pager& pager, const TableDef& def, const CodePage& text);

  // Loads the row at `pointer`. Returns false when the row is deleted or is itself the moved data
  // of another row. Throws 3049 when the row is damaged or lies on a page of another table.
  bool Load(uint32_t pointer);

  bool IsNull(const Column& c) const { return decoder_.IsNull(c); }
  void Decode(const Column& c, Cell& out) { decoder_.Decode(c, out); }
  RowDecoder& decoder() { return decoder_; }

 private:
  Pager& pager_;
  const TableDef& def_;
  PageRef page_;
  RowDecoder decoder_;
};

class RowCursor {
 public:
  // Walks the rows of `def`. Reads the owned-pages map at once (throws 3049 when damaged).
  RowCursor(Pager& pager, const TableDef& def, const CodePage& text);
  // Walks the rows whose home is one of `pages` (pages of `def`'s owned-pages map), in that order.
  RowCursor(Pager& pager, const TableDef& def, const CodePage& text, std::vector<uint32_t> pages);

  // Moves to the next live row; false at the end. Throws 3049 on a damaged page or row.
  bool Next();

  // The current row's home (the pointer other rows and indexes use) and its decoder.
  uint32_t page() const { return page_number_; }
  uint32_t row() const { return row_; }
  uint32_t pointer() const { return format::RowPointer(page_number_, row_); }
  bool IsNull(const Column& c) const { return decoder_.IsNull(c); }
  void Decode(const Column& c, Cell& out) { decoder_.Decode(c, out); }
  RowDecoder& decoder() { return decoder_; }

 private:
  Pager& pager_;
  const TableDef& def_;
  std::vector<uint32_t> pages_;
  size_t next_page_ = 0;
  PageRef page_;
  PageRef data_page_;  // where the current row's data lives (differs for overflow rows)
  uint32_t page_number_ = 0;
  uint32_t rows_ = 0;
  uint32_t row_ = 0;
  uint32_t next_row_ = 0;
  RowDecoder decoder_;
};

}  // namespace jet
