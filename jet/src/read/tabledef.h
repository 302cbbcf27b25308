// Table definitions: the columns, indexes and maps of one table, read from its definition pages.
//
// A table definition starts on the page its catalog row names (MSysObjects.Id) and may continue
// over a chain of further definition pages. ReadTableDef joins the chain (guarding against loops),
// checks every record against the joined length and returns a TableDef. The writer builds rows
// from the same structure: each Column knows its null-mask bit (`number`), its place in the
// fixed area or in the variable-offset table, and its declared size. The writer also rewrites
// definitions: every record knows where it starts in the joined bytes, and ReadTableDef hands
// those bytes out on request, so bytes nobody understands survive a rewrite.
//
// Plain value types; ReadTableDef reads through the Pager of the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "read/pager.h"

namespace jet {

class CodePage;

struct Column {
  std::string name;           // UTF-8
  uint8_t type = 0;           // format::ColumnType
  uint16_t number = 0;        // column number: its bit in the null mask; gaps after deletions
  uint16_t var_index = 0;     // slot in the row's variable-offset table (variable columns)
  uint16_t fixed_offset = 0;  // offset in the row's fixed area (fixed columns)
  uint16_t length = 0;        // declared size in bytes (Text: 2 × characters in Jet 4)
  uint8_t flags = 0;          // format::kColumn*
  uint8_t ext_flags = 0;      // Jet 4: bit 0 compressed Unicode
  uint8_t precision = 0;      // Decimal
  uint8_t scale = 0;          // Decimal
  uint16_t sort_order = 0;    // text columns: LCID of the collation (Jet 4: also precision, scale)
  uint8_t sort_version = 0;   // Jet 4 text columns: version of the collation
  uint32_t entry = 0;         // position of the entry in the definition
  uint32_t offset = 0;        // where the entry starts in the definition's bytes

  bool fixed() const { return flags & format::kColumnFixed; }
  bool nullable() const { return flags & format::kColumnNullable; }
  bool auto_number() const { return flags & (format::kColumnAutoLong | format::kColumnAutoGuid); }
  bool compressed_unicode() const { return ext_flags & format::kColumnCompressedUnicode; }
  bool long_value() const { return type == format::kMemo || type == format::kOle; }
};

// Short human name of a column type ("Long Integer", "Text", ...).
const char* ColumnTypeName(uint8_t type);

struct IndexColumn {
  uint16_t number = 0;  // Column::number
  uint8_t order = 1;    // as stored: 1 ascending

  bool ascending() const { return order == 0x01; }
};

// An index as stored in the index pages (several logical indexes may share one).
struct RealIndex {
  uint32_t number = 0;     // position among the real indexes
  uint32_t row_count = 0;  // from the real-index block
  std::vector<IndexColumn> columns;
  uint32_t usage_map = 0;     // row pointer of the index pages' usage map
  uint32_t first_page = 0;    // root page
  uint8_t flags = 0;          // format::kIndex*
  uint32_t block_offset = 0;  // where its block (the row count) starts in the definition's bytes
  uint32_t offset = 0;        // where its definition starts there

  bool unique() const { return flags & format::kIndexUnique; }
  bool ignore_nulls() const { return flags & format::kIndexIgnoreNulls; }
  bool required() const { return flags & format::kIndexRequired; }
};

// An index as Access shows it: a name, a real index, and for a foreign key the other side.
struct LogicalIndex {
  std::string name;
  uint32_t number = 0;
  uint32_t real_index = 0;          // RealIndex::number
  uint8_t type = 0;                 // format::kIndexType*
  uint8_t related_table_type = 0;   // foreign keys: 1 this is the primary side, 2 the foreign side
  uint32_t related_index = 0;       // LogicalIndex::number in the related table (0xFFFFFFFF: none)
  uint32_t related_table_page = 0;  // definition page of the related table
  // As stored; meaningful for foreign keys only, other indexes hold leftovers here.
  uint8_t cascade_update = 0;  // non-zero: changing a primary key changes its foreign rows
  uint8_t cascade_delete = 0;  // bit 0: deleting a primary row deletes its foreign rows, bit 1: ...
                               // or sets their foreign key to Null
  uint32_t offset = 0;         // where its definition starts in the definition's bytes

  bool primary_key() const { return type == format::kIndexTypePrimaryKey; }
  bool foreign_key() const { return type == format::kIndexTypeForeignKey; }
};

// The usage maps of one memo/OLE column (Jet 4 definitions list them after the index names).
struct LongValueMaps {
  uint16_t column_number = 0;
  uint32_t owned_map = 0;
  uint32_t free_map = 0;
};

struct TableDef {
  std::string name;             // as the catalog spells it
  uint32_t page = 0;            // first definition page (the catalog's Id)
  std::vector<uint32_t> pages;  // the whole chain, first page first
  uint32_t row_count = 0;
  uint32_t next_autonumber = 0;
  uint8_t table_type = 0;    // format::kTableType*
  uint16_t max_columns = 0;  // next column number to give out
  uint16_t var_columns = 0;
  uint32_t owned_map = 0;       // row pointer of the owned-pages usage map
  uint32_t free_map = 0;        // row pointer of the free-space usage map
  uint32_t fixed_size = 0;      // bytes of the fixed area of a full row (Yes/No columns take none)
  std::vector<Column> columns;  // in column-number order (the order rows and exports use)
  std::vector<RealIndex> real_indexes;
  std::vector<LogicalIndex> indexes;
  std::vector<LongValueMaps> long_value_maps;
  uint32_t length = 0;  // bytes of the definition, as its header says (Jet 4), at most those joined
  uint32_t end = 0;     // the first byte after the long-value maps' list and its end mark

  // Returns the column named `name` (compared case-folded), or nullptr.
  const Column* FindColumn(std::string_view name) const;
  // Returns the column whose number is `number`, or nullptr.
  const Column* ColumnByNumber(uint16_t number) const;
  // Returns the logical index whose `number` is `number` (what a related index names), or nullptr.
  // Definitions do not list their logical indexes in number order.
  const LogicalIndex* IndexByNumber(uint32_t number) const;
};

// Reads the definition starting at page `page`. `names` decodes Jet 3 names (code page bytes).
// Throws jet::Error 3049 naming the page and the reason when the chain loops, leaves the file,
// meets a page of another type, or a record runs past the definition's end. When `bytes` is
// given it receives the chain's bytes joined: the first page whole, each further page after its
// header (what the records' offsets count in).
TableDef ReadTableDef(Pager& pager, uint32_t page, const CodePage& names, std::string name = {},
                      std::vector<uint8_t>* bytes = nullptr);

}  // namespace jet
