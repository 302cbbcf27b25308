/*
 * Copies the rows of the two system tables into plain structs. Both readers look up their columns
 * by name before they start the scan, so a missing column is reported even for a table without
 * rows. They then decode one cell at a time into a single reused Cell.
 */
#include "read/catalog.h"

#include "read/row.h"

namespace jet {

// Either flag is enough; without them a name starting with "msys" in any case still counts.
bool CatalogEntry::system() const {
  if (flags & (kFlagSystem | kFlagHidden)) return true;
  return name.size() >= 4 && FoldCaseUtf8(name.substr(0, 4)) == "msys";
}

namespace {

// Turns a missing column into a corruption error on the definition's page, so callers can use the
// reference without a null test.
const Column& Need(const Pager& pager, const TableDef& def, const char* name) {
  const Column* c = def.FindColumn(name);
  if (!c) pager.Corrupt(def.page, "system table '" + def.name + "' has no column '" + name + "'");
  return *c;
}

// Null and cells of another kind count as 0, so a missing parent, type or flags value does not
// drop the row.
int64_t AsInt(const Cell& v) { return v.kind == CellKind::kInt ? v.i : 0; }

}  // namespace

std::vector<CatalogEntry> ReadCatalog(Pager& pager, const TableDef& catalog, const CodePage& text) {
  const Column& id = Need(pager, catalog, "Id");
  const Column& parent = Need(pager, catalog, "ParentId");
  const Column& name = Need(pager, catalog, "Name");
  const Column& type = Need(pager, catalog, "Type");
  const Column& flags = Need(pager, catalog, "Flags");
  std::vector<CatalogEntry> out;
  RowCursor cur(pager, catalog, text);
  Cell v;
  while (cur.Next()) {
    CatalogEntry e;
    cur.Decode(id, v);
    if (v.kind != CellKind::kInt) continue;
    e.id = static_cast<int32_t>(v.i);
    // This overwrites v, which is why the Id was copied out first; the same order holds for each
    // field below.
    cur.Decode(name, v);
    if (v.kind != CellKind::kText) continue;
    e.name = v.bytes;
    cur.Decode(parent, v);
    e.parent_id = static_cast<int32_t>(AsInt(v));
    cur.Decode(type, v);
    e.type = static_cast<int32_t>(AsInt(v));
    cur.Decode(flags, v);
    // A signed 32-bit value with the top bit set arrives as -2147483648; the cast gives back
    // 0x80000000, which system() tests.
    e.flags = static_cast<uint32_t>(AsInt(v));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<RelationshipColumn> ReadRelationships(Pager& pager, const TableDef& def, const CodePage& text) {
  const Column& ccolumn = Need(pager, def, "ccolumn");
  const Column& grbit = Need(pager, def, "grbit");
  const Column& icolumn = Need(pager, def, "icolumn");
  const Column& sz_column = Need(pager, def, "szColumn");
  const Column& sz_object = Need(pager, def, "szObject");
  const Column& sz_ref_column = Need(pager, def, "szReferencedColumn");
  const Column& sz_ref_object = Need(pager, def, "szReferencedObject");
  const Column& sz_name = Need(pager, def, "szRelationship");
  std::vector<RelationshipColumn> out;
  RowCursor cur(pager, def, text);
  Cell v;
  // Null becomes an empty string, so unlike ReadCatalog this scan keeps each row. The text is
  // returned as a copy because the next call reuses v.
  auto text_of = [&](const Column& c) {
    cur.Decode(c, v);
    return v.kind == CellKind::kText ? v.bytes : std::string();
  };
  auto int_of = [&](const Column& c) {
    cur.Decode(c, v);
    return AsInt(v);
  };
  while (cur.Next()) {
    RelationshipColumn r;
    r.name = text_of(sz_name);
    r.table = text_of(sz_object);
    r.column = text_of(sz_column);
    r.referenced_table = text_of(sz_ref_object);
    r.referenced_column = text_of(sz_ref_column);
    r.column_index = static_cast<int32_t>(int_of(icolumn));
    r.column_count = static_cast<int32_t>(int_of(ccolumn));
    r.grbit = static_cast<uint32_t>(int_of(grbit));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace jet
