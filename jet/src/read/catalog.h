// The system catalog: the tables of a database (MSysObjects, definition page 2) and its
// relationships (MSysRelationships), as stored.
//
// ReadCatalog and ReadRelationships scan those system tables with the ordinary row reader; names
// are matched without regard to case by MdbFile. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "read/pager.h"
#include "read/tabledef.h"
#include "read/text.h"

namespace jet {

struct CatalogEntry {
  std::string name;
  int32_t id = 0;         // MSysObjects.Id
  int32_t parent_id = 0;  // MSysObjects.ParentId (0x0F000001: the "Tables" container)
  int32_t type = 0;       // MSysObjects.Type: 1 local table, 5 query, 6 linked table, 3 container...
  uint32_t flags = 0;     // MSysObjects.Flags: 0x80000000 and 0x2 mark system and hidden tables
  uint32_t page() const { return static_cast<uint32_t>(id) & 0x00FFFFFF; }  // first definition page
  bool system() const;
};

inline constexpr int32_t kObjectTable = 1;
inline constexpr uint32_t kFlagSystem = 0x80000000;
inline constexpr uint32_t kFlagHidden = 0x2;

// One row of MSysRelationships: one column pair of a relationship.
struct RelationshipColumn {
  std::string name;               // szRelationship
  std::string table;              // szObject: the foreign side
  std::string column;             // szColumn
  std::string referenced_table;   // szReferencedObject: the primary side
  std::string referenced_column;  // szReferencedColumn
  int32_t column_index = 0;       // icolumn
  int32_t column_count = 0;       // ccolumn
  uint32_t grbit = 0;             // 0x2 no integrity, 0x100 cascade updates, 0x1000 cascade deletes
};

// Every object row of MSysObjects (`catalog` is its definition). Rows without Id or Name are
// skipped. Throws 3049 when the catalog is damaged.
std::vector<CatalogEntry> ReadCatalog(Pager& pager, const TableDef& catalog, const CodePage& text);

// Every row of MSysRelationships (`def` is its definition).
std::vector<RelationshipColumn> ReadRelationships(Pager& pager, const TableDef& def, const CodePage& text);

}  // namespace jet
