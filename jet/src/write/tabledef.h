// Jet 4 table definitions as the writer keeps them: taken from the reader's decoding
// (read/tabledef.h) and encoded back to the definition pages, keeping every byte it does not
// understand.
//
// A TableDef is read through the reader, changed (row count, next AutoNumber, columns, indexes,
// map pointers) and written back with StoreTableDef(), which reuses the chain's pages and appends
// pages when the definition grows. Fields are Jet 4 only; Jet 3 files are refused for writing.
// Used by WritableMdb and the checker; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "write/bytes.h"
#include "write/pager.h"

namespace jet::write {

// The on-disk constants (column types and flags, index flags, page and row layouts) are
// format.h's, which the reader uses too.
using namespace ::jet::format;

bool IsLongValue(uint8_t type);
bool IsFixedType(uint8_t type);
// Yes/No, the numbers but Decimal, and Date/Time: the types this engine writes in rows and keys
// alike.
bool IsScalarType(uint8_t type);

struct Column {
  std::string name;  // UTF-8
  uint8_t type = 0;
  uint16_t number = 0;
  uint16_t var_index = 0;
  uint16_t fixed_offset = 0;
  uint16_t length = 0;
  uint8_t flags = 0;
  uint8_t ext_flags = 0;
  uint16_t lcid = 0;         // text: sort order; numeric: precision/scale
  uint8_t sort_version = 0;  // text: version of the sort order
  Bytes raw;                 // the 25 stored bytes (kept for the bytes not understood)

  bool fixed() const { return flags & kColumnFixed; }
  bool autonumber() const { return flags & kColumnAutoLong; }
};

struct RealIndex {
  // Column number and order (1 ascending) of each key column.
  std::vector<std::pair<uint16_t, uint8_t>> columns;
  uint32_t usage_map = 0;  // row pointer
  uint32_t root = 0;       // first page
  uint8_t flags = 0;
  uint32_t row_count = 0;  // in the block before the columns
  Bytes raw;               // 52 bytes
  Bytes raw_block;         // 12 bytes

  bool unique() const { return flags & kIndexUnique; }
};

struct LogicalIndex {
  std::string name;
  uint32_t number = 0;
  uint32_t real_index = 0;
  uint8_t rel_table_type = 0;  // 1 primary side, 2 foreign side of a relationship
  int32_t rel_index = -1;
  uint32_t rel_table_page = 0;
  uint8_t cascade_update = 0;
  uint8_t cascade_delete = 0;
  uint8_t type = 0;  // 1 primary key, 2 foreign key
  Bytes raw;         // 28 bytes
};

struct LongValueMaps {
  uint16_t column = 0;
  uint32_t owned = 0;  // row pointers to usage maps
  uint32_t free = 0;
};

struct TableDef {
  uint32_t page = 0;            // first definition page
  std::vector<uint32_t> chain;  // every page of the definition, first one first
  uint32_t row_count = 0;
  uint32_t next_autonumber = 0;
  uint8_t table_type = kTableTypeUser;
  uint16_t max_columns = 0;
  uint32_t owned_map = 0;
  uint32_t free_map = 0;
  std::vector<Column> columns;  // in column-number order
  std::vector<RealIndex> real;
  std::vector<LogicalIndex> logical;
  std::vector<LongValueMaps> lv_maps;
  Bytes header;  // the first 63 bytes as stored
  Bytes tail;    // bytes after the long-value list (usually nothing)
  mutable std::vector<std::pair<std::string, size_t>> folded_names;  // FindColumn's index, built on use

  const Column* FindColumn(const std::string& name) const;  // case-insensitive ASCII/Cyrillic
  const Column* ByNumber(uint16_t number) const;
  uint16_t VarColumnCount() const;
  uint16_t FixedAreaSize() const;
};

// Reads the definition starting at `page` through the reader, keeping the stored bytes of each
// record. Throws 3049 when it is damaged.
TableDef ReadTableDef(jet::Pager& reader, uint32_t page);
// The same over the writer's pages as they stand.
TableDef ReadTableDef(Pager& pager, uint32_t page);

// The definition's bytes as one buffer (page headers of the chain removed).
Bytes EncodeTableDef(const TableDef& def, uint32_t page_size);

// Writes `def` back over its chain, growing it when needed. Inside a transaction.
void StoreTableDef(Pager& pager, TableDef& def);
// Writes only the row count, the next AutoNumber and the real indexes' row counts of `def`,
// which live on its first page. Inside a transaction.
void StoreTableDefCounts(Pager& pager, const TableDef& def);

// UTF-8 <-> code points (malformed bytes become U+FFFD).
std::vector<uint32_t> Utf8ToCodePoints(const std::string& s);
std::string CodePointsToUtf8(const std::vector<uint32_t>& cps);
// UTF-8 <-> UTF-16LE for names; a name that is not UTF-8 is refused (3421).
Bytes ToUcs2(const std::string& utf8);
std::string FromUcs2(std::span<const std::byte> ucs2);
// Case folding for matching names: the reader's (FoldCaseUtf8), so both take the same names for one.
std::string FoldName(const std::string& utf8);

}  // namespace jet::write
