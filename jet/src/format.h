// On-disk constants of Jet 3 (Access 97) and Jet 4 (Access 2000-2003) files.
//
// Everything the reader and the writer need to know about where things sit on a page lives here:
// page types, header offsets, the layout of table definitions, data pages and rows, and the flag
// bits. Offsets that differ between the two versions are gathered in `Layout`, of which there is one
// constant instance per version. FORMAT.md beside this folder describes the format in prose.
//
// Plain constants: any code of the engine may include this header from any thread.
#pragma once

#include <cstdint>

namespace jet::format {

// --- Pages -------------------------------------------------------------------------------------
inline constexpr uint32_t kJet3PageSize = 2048;
inline constexpr uint32_t kJet4PageSize = 4096;

enum PageType : uint8_t {
  kPageHeader = 0x00,
  kPageData = 0x01,  // rows of a table, usage maps, long values ("LVAL" at 4-7)
  kPageTableDef = 0x02,
  kPageIndexNode = 0x03,
  kPageIndexLeaf = 0x04,
  kPageUsageMap = 0x05,  // a page of bitmap referenced by a reference usage map
};

// A row pointer as stored: page number in the upper 24 bits, row number in the low byte.
inline constexpr uint32_t RowPointer(uint32_t page, uint32_t row) { return page << 8 | (row & 0xFF); }
inline constexpr uint32_t PointerPage(uint32_t ptr) { return ptr >> 8; }
inline constexpr uint32_t PointerRow(uint32_t ptr) { return ptr & 0xFF; }

// --- Header page (page 0) ----------------------------------------------------------------------
inline constexpr uint32_t kHeaderMagicOffset = 0x04;       // "Standard Jet DB" (ACE: "Standard ACE DB")
inline constexpr char kHeaderMagic[] = "Standard Jet DB";  // 15 bytes, no terminator on disk
inline constexpr uint32_t kHeaderMagicLength = 15;
inline constexpr uint32_t kHeaderVersion = 0x14;  // 0 Jet 3, 1 Jet 4, 2 and up ACE
inline constexpr uint8_t kVersionJet3 = 0;
inline constexpr uint8_t kVersionJet4 = 1;
inline constexpr uint32_t kHeaderMaskStart = 0x18;      // the masked area starts here...
inline constexpr uint32_t kHeaderMaskLengthJet3 = 126;  // ...and is this long
inline constexpr uint32_t kHeaderMaskLengthJet4 = 128;
inline constexpr uint8_t kHeaderMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};  // RC4 key of the masked area
inline constexpr uint32_t kHeaderSortOrderJet3 = 0x3A;                  // u16
inline constexpr uint32_t kHeaderCodePage = 0x3C;                       // u16
inline constexpr uint32_t kHeaderDatabaseKey = 0x3E;  // u32; non-zero: pages >= 1 are RC4-encoded
inline constexpr uint32_t kHeaderPassword = 0x42;
inline constexpr uint32_t kHeaderPasswordLengthJet3 = 20;  // bytes in the code page
inline constexpr uint32_t kHeaderPasswordLengthJet4 = 40;  // 20 UCS-2 characters
inline constexpr uint32_t kHeaderSortOrderJet4 = 0x6E;     // u16 LCID
inline constexpr uint32_t kHeaderSortVersionJet4 = 0x71;   // u8
inline constexpr uint32_t kHeaderCreationDateJet4 = 0x72;  // double; also masks the password

// --- Table definition pages ---------------------------------------------------------------------
inline constexpr uint32_t kTableDefNextPage = 4;  // u32: the next page of this definition, 0 at the end
inline constexpr uint32_t kTableDefLength = 8;    // u32: bytes of the definition (Jet 4)
// Continuation pages of a definition repeat an 8-byte page header before their share of the body.
inline constexpr uint32_t kTableDefContinuationHeader = 8;
inline constexpr uint8_t kTableTypeUser = 0x4E;
inline constexpr uint8_t kTableTypeSystem = 0x53;
inline constexpr uint32_t kCatalogTableDefPage = 2;  // MSysObjects
inline constexpr uint16_t kGeneralLcid = 0x0409;     // the General sort order of text columns
// Jet 4 bytes no reader needs, which Access fills in and the writer does as Access: a constant
// repeated in the header, the column entries and the index definitions, and a column entry's
// number again.
inline constexpr uint32_t kDefUnknown = 0x0659;
inline constexpr uint32_t kHeaderUnknown = 12;     // u32 kDefUnknown
inline constexpr uint32_t kColumnUnknown = 1;      // u32 kDefUnknown
inline constexpr uint32_t kColumnNumberAgain = 9;  // u16
inline constexpr uint32_t kIndexUnknown = 0;       // u32 kDefUnknown, real and logical definitions

// Column types.
enum ColumnType : uint8_t {
  kBool = 0x01,
  kByte = 0x02,
  kInt = 0x03,    // Integer, 16 bits
  kLong = 0x04,   // Long Integer, 32 bits (also AutoNumber)
  kMoney = 0x05,  // Currency: int64 scaled by 10^4
  kFloat = 0x06,  // Single
  kDouble = 0x07,
  kDateTime = 0x08,  // double: days since 1899-12-30
  kBinary = 0x09,    // Binary, up to 255 bytes
  kText = 0x0A,
  kOle = 0x0B,      // long value
  kMemo = 0x0C,     // long value
  kGuid = 0x0F,     // Replication ID, 16 bytes
  kNumeric = 0x10,  // Decimal: sign byte + 16 bytes of magnitude, 17 bytes
};

// The bytes a value of `type` takes in a row; 0 for Yes/No (kept in the null mask) and the
// variable-length types.
constexpr uint16_t FixedSize(uint8_t type) {
  switch (type) {
    case kByte:
      return 1;
    case kInt:
      return 2;
    case kLong:
    case kFloat:
      return 4;
    case kMoney:
    case kDouble:
    case kDateTime:
      return 8;
    case kGuid:
      return 16;
    case kNumeric:
      return 17;
    default:
      return 0;
  }
}

// Column flags (the flags byte of a column entry).
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnNullable = 0x02;
inline constexpr uint8_t kColumnAutoLong = 0x04;
inline constexpr uint8_t kColumnReplication = 0x10;
inline constexpr uint8_t kColumnAutoGuid = 0x40;
inline constexpr uint8_t kColumnHyperlink = 0x80;
// Jet 4 only: the extra flags byte; bit 0 set = text is kept in compressed Unicode when possible.
inline constexpr uint8_t kColumnCompressedUnicode = 0x01;

// Real index flags.
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;
// A real-index block: u32 unknown, then the u32 row count.
inline constexpr uint32_t kRealIndexRowCount = 4;
// Jet 4 definitions end their list of long-value maps with this column number.
inline constexpr uint16_t kLongValueMapsEnd = 0xFFFF;
// Logical index types.
inline constexpr uint8_t kIndexTypeNormal = 0x00;
inline constexpr uint8_t kIndexTypePrimaryKey = 0x01;
inline constexpr uint8_t kIndexTypeForeignKey = 0x02;
inline constexpr uint16_t kIndexColumnUnused = 0xFFFF;
inline constexpr uint32_t kIndexColumnSlots = 10;

// --- Data pages and rows -----------------------------------------------------------------------
inline constexpr uint32_t kDataFreeSpace = 2;  // u16
inline constexpr uint32_t kDataOwner = 4;      // u32: definition page of the owning table
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr uint16_t kRowDeleted = 0xC000;          // both bits: the row is gone
inline constexpr uint16_t kRowOverflowPointer = 0x4000;  // the row holds a row pointer to its data
inline constexpr uint16_t kRowOverflowTarget = 0x8000;   // the data of a row moved here
inline constexpr uint32_t kMaxRowsPerPage = 255;
inline constexpr char kLongValueMagic[] = "LVAL";  // at 4-7 of a long-value data page

// --- Long values (memo, OLE) -------------------------------------------------------------------
inline constexpr uint32_t kLongValueHeader = 12;             // u32 length+flags, u32 row pointer, u32 zero
inline constexpr uint32_t kLongValueInline = 0x80000000;     // data follows the header
inline constexpr uint32_t kLongValueSingleRow = 0x40000000;  // one long-value row holds the data
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;

// --- Usage maps ----------------------------------------------------------------------------------
inline constexpr uint8_t kUsageMapInline = 0x00;     // u32 first page, then a bitmap
inline constexpr uint8_t kUsageMapReference = 0x01;  // u32 pointers to bitmap pages
inline constexpr uint32_t kUsageMapPageHeader = 4;   // of a bitmap page (type 0x05)

// --- Index pages (type 0x03 node, 0x04 leaf) ------------------------------------------------------
inline constexpr uint32_t kIndexOwner = 4;  // u32: definition page of the table
// Leaf entry: key, then the row pointer as 3 bytes of page (big-endian) and 1 byte of row. A node
// entry adds the child page (u32, big-endian) whose last entry it equals.
inline constexpr uint32_t kIndexPointerBytes = 4;
inline constexpr uint32_t kIndexChildBytes = 4;
inline constexpr uint8_t kIndexKeyAscending = 0x7F;  // first byte of each column's key part
inline constexpr uint8_t kIndexKeyDescending = 0x80;
inline constexpr uint8_t kIndexKeyNull = 0x00;  // 0xFF when descending

// --- Version-dependent layout ----------------------------------------------------------------------
struct Layout {
  uint8_t version;  // kVersionJet3 or kVersionJet4
  uint32_t page_size;
  uint32_t max_row_size;

  // Data pages.
  uint32_t data_row_count;  // u16
  uint32_t data_row_table;  // u16 offsets, one per row

  // Table definition header.
  uint32_t tdef_row_count;      // u32
  uint32_t tdef_autonumber;     // u32 next AutoNumber value
  uint32_t tdef_table_type;     // u8
  uint32_t tdef_max_columns;    // u16 next column number
  uint32_t tdef_var_columns;    // u16
  uint32_t tdef_columns;        // u16
  uint32_t tdef_logical_index;  // u32
  uint32_t tdef_real_index;     // u32
  uint32_t tdef_owned_map;      // u32 row pointer to the owned-pages usage map
  uint32_t tdef_free_map;       // u32 row pointer to the free-space usage map
  uint32_t tdef_body;           // first byte after the header

  // Sizes of the body's records.
  uint32_t real_index_block;  // per real index, before the columns (row counts)
  uint32_t column_entry;
  uint32_t name_length_bytes;  // 1 (Jet 3, code page bytes) or 2 (Jet 4, UCS-2 bytes)
  uint32_t real_index_def;
  uint32_t logical_index_def;

  // Column entry fields.
  uint32_t col_number;        // u16
  uint32_t col_var_index;     // u16
  uint32_t col_sort_order;    // u16 (text)
  uint32_t col_precision;     // u8 (numeric)
  uint32_t col_scale;         // u8 (numeric)
  uint32_t col_sort_version;  // u8 (text); 0 when the version has none
  uint32_t col_flags;         // u8
  uint32_t col_ext_flags;     // u8; 0 when the version has none
  uint32_t col_fixed_offset;  // u16
  uint32_t col_length;        // u16

  // Real index definition fields.
  uint32_t ri_columns;     // ten (u16 column number, u8 order)
  uint32_t ri_usage_map;   // u32 row pointer
  uint32_t ri_first_page;  // u32 root page
  uint32_t ri_flags;       // u8

  // Logical index definition fields.
  uint32_t li_number;          // u32
  uint32_t li_real_index;      // u32
  uint32_t li_rel_table_type;  // u8
  uint32_t li_rel_index;       // u32
  uint32_t li_rel_table_page;  // u32
  uint32_t li_cascade_update;  // u8
  uint32_t li_cascade_delete;  // u8
  uint32_t li_type;            // u8

  // Index pages.
  uint32_t ix_prev_page;      // u32
  uint32_t ix_next_page;      // u32
  uint32_t ix_tail_page;      // u32
  uint32_t ix_prefix_length;  // u16: bytes of the page's first entry that later entries leave out
  uint32_t ix_entry_bitmap;   // bit k set: an entry ends (the next begins) k bytes into the entries
  uint32_t ix_entries;        // first entry

  // Rows.
  uint32_t row_count_bytes;   // the column count at the row's start: 1 or 2
  uint32_t var_offset_bytes;  // 1 (Jet 3, with a jump table) or 2

  // Usage map: pages covered by one bitmap page of a reference map.
  uint32_t usage_bits_per_page() const { return (page_size - kUsageMapPageHeader) * 8; }
  bool jet4() const { return version == kVersionJet4; }
};

inline constexpr Layout kJet3 = {
    .version = kVersionJet3,
    .page_size = kJet3PageSize,
    .max_row_size = 2012,
    .data_row_count = 8,
    .data_row_table = 10,
    .tdef_row_count = 12,
    .tdef_autonumber = 16,
    .tdef_table_type = 20,
    .tdef_max_columns = 21,
    .tdef_var_columns = 23,
    .tdef_columns = 25,
    .tdef_logical_index = 27,
    .tdef_real_index = 31,
    .tdef_owned_map = 35,
    .tdef_free_map = 39,
    .tdef_body = 43,
    .real_index_block = 8,
    .column_entry = 18,
    .name_length_bytes = 1,
    .real_index_def = 39,
    .logical_index_def = 20,
    .col_number = 1,
    .col_var_index = 3,
    .col_sort_order = 9,
    .col_precision = 11,
    .col_scale = 12,
    .col_sort_version = 0,
    .col_flags = 13,
    .col_ext_flags = 0,
    .col_fixed_offset = 14,
    .col_length = 16,
    .ri_columns = 0,
    .ri_usage_map = 30,
    .ri_first_page = 34,
    .ri_flags = 38,
    .li_number = 0,
    .li_real_index = 4,
    .li_rel_table_type = 8,
    .li_rel_index = 9,
    .li_rel_table_page = 13,
    .li_cascade_update = 17,
    .li_cascade_delete = 18,
    .li_type = 19,
    .ix_prev_page = 8,
    .ix_next_page = 12,
    .ix_tail_page = 16,
    .ix_prefix_length = 20,
    .ix_entry_bitmap = 0x16,
    .ix_entries = 0xF8,
    .row_count_bytes = 1,
    .var_offset_bytes = 1,
};

inline constexpr Layout kJet4 = {
    .version = kVersionJet4,
    .page_size = kJet4PageSize,
    .max_row_size = 4060,
    .data_row_count = 12,
    .data_row_table = 14,
    .tdef_row_count = 16,
    .tdef_autonumber = 20,
    .tdef_table_type = 40,
    .tdef_max_columns = 41,
    .tdef_var_columns = 43,
    .tdef_columns = 45,
    .tdef_logical_index = 47,
    .tdef_real_index = 51,
    .tdef_owned_map = 55,
    .tdef_free_map = 59,
    .tdef_body = 63,
    .real_index_block = 12,
    .column_entry = 25,
    .name_length_bytes = 2,
    .real_index_def = 52,
    .logical_index_def = 28,
    .col_number = 5,
    .col_var_index = 7,
    .col_sort_order = 11,
    .col_precision = 11,
    .col_scale = 12,
    .col_sort_version = 14,
    .col_flags = 15,
    .col_ext_flags = 16,
    .col_fixed_offset = 21,
    .col_length = 23,
    .ri_columns = 4,
    .ri_usage_map = 34,
    .ri_first_page = 38,
    .ri_flags = 46,
    .li_number = 4,
    .li_real_index = 8,
    .li_rel_table_type = 12,
    .li_rel_index = 13,
    .li_rel_table_page = 17,
    .li_cascade_update = 21,
    .li_cascade_delete = 22,
    .li_type = 23,
    .ix_prev_page = 12,
    .ix_next_page = 16,
    .ix_tail_page = 20,
    .ix_prefix_length = 24,
    .ix_entry_bitmap = 0x1B,
    .ix_entries = 0x1E0,
    .row_count_bytes = 2,
    .var_offset_bytes = 2,
};

}  // namespace jet::format
