// Schema changes of WritableMdb: the system catalog of a new database, tables, indexes,
// relationships and wider Text columns.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "jet/status.h"
#include "write/database.h"
#include "write/index_keys.h"
#include "write/index_tree.h"
#include "write/page_rows.h"
#include "write/row_codec.h"

namespace jet::write {
namespace {

// A table's object id is the page of its definition, so the catalog table can be reached by page
// before any name is known. The containers below have fixed ids of their own.
constexpr uint32_t kCatalogPage = format::kCatalogTableDefPage;
constexpr int32_t kRootContainer = 0x0F000000;
constexpr int32_t kTablesContainer = 0x0F000001;
constexpr int32_t kDatabasesContainer = 0x0F000002;
constexpr int32_t kRelationshipsContainer = 0x0F000003;
constexpr int32_t kMSysDbId = 0x10000000;
// The top bit of a 32-bit value. AddCatalogRow casts it to int32_t for the Flags column, so there
// it is stored as a negative number.
constexpr uint32_t kSystemObject = 0x80000000u;
constexpr uint8_t kIndexFlagBase = 0x80;

// The detail goes beside the error's text, since the text for kNotSupported has no place to fill.
[[noreturn]] void Unsupported(const std::string& detail) { Raise(Dao::kNotSupported, {}, detail); }

[[noreturn]] void BadDefinition(const std::string& detail) { Raise(Dao::kBadFieldType, {}, detail); }

double NowOle() {
  using namespace std::chrono;
  // An OLE date counts days from 30 December 1899, and 25569 is 1 January 1970 on that scale. Noon
  // on that day is 43200 seconds, so 0.5 + 25569 = 25569.5. No time zone is applied: the value is
  // UTC.
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
}

Bytes B(std::initializer_list<uint8_t> v) {
  Bytes b;
  for (uint8_t x : v) b.push_back(static_cast<std::byte>(x));
  return b;
}

// The size counts characters for Text and bytes for Binary; the other types leave it at 0.
ColumnSpec Col(const char* name, uint8_t type, uint16_t size = 0) {
  ColumnSpec c;
  c.name = name;
  c.type = type;
  c.size = size;
  return c;
}

IndexSpec Idx(const char* name, std::vector<const char*> cols, bool primary, bool unique,
              bool ignore_nulls = false) {
  IndexSpec s;
  s.name = name;
  // The true marks the column as ascending, so the indexes built through this helper have no
  // descending columns.
  for (const char* c : cols) s.columns.emplace_back(c, true);
  s.primary = primary;
  s.unique = unique;
  s.ignore_nulls = ignore_nulls;
  return s;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// Writes a table's definition with its maps and empty index roots, and returns the definition's
// page. A page of 0 asks for a new one; otherwise the caller must have allocated it. It neither
// checks the spec nor enters the table in the catalog: CreateTable runs CheckSpec first and adds
// the catalog row afterwards, and CreateSystemObjects adds its rows itself.
uint32_t WritableMdb::CreateTableAt(const TableSpec& shape, uint32_t page, bool system) {
  TableDef def;
  def.page = page ? page : maps_->NewPage();
  def.chain = {def.page};
  def.table_type = system ? kTableTypeSystem : kTableTypeUser;
  def.header.assign(kJet4.tdef_body, std::byte{0});
  Put32(def.header, kHeaderUnknown, kDefUnknown);
  Put8(def.header, 24, 0x01);
  // fixed_at is the byte offset for the next fixed column, var_at the position of the next
  // variable one. The two kinds are counted apart, whatever their order in the table.
  uint16_t fixed_at = 0, var_at = 0;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    const ColumnSpec& s = shape.columns[i];
    Column c;
    c.name = s.name;
    c.type = s.type;
    c.number = static_cast<uint16_t>(i);
    c.lcid = kGeneralLcid;
    if (IsFixedType(s.type)) {
      c.flags = kColumnFixed | kColumnNullable | (s.autonumber ? kColumnAutoLong : 0);
      c.fixed_offset = fixed_at;
      c.length = s.type == kBool ? 1 : FixedSize(s.type);
      // A Yes/No column takes no room among the fixed bytes, as Jet keeps its value in the row's
      // null mask. Long, Yes/No, Integer thus get the offsets 0, 4 and 4.
      if (s.type != kBool) fixed_at = static_cast<uint16_t>(fixed_at + FixedSize(s.type));
    } else {
      c.flags = kColumnNullable;
      c.var_index = var_at++;
      if (s.type == kText) {
        // The length is in bytes, two for each UTF-16 unit: Text of 255 has length 510. WidenText
        // relies on the same measure.
        c.length = static_cast<uint16_t>(2 * s.size);
        if (!system) c.ext_flags = kColumnCompressedUnicode;
      } else if (s.type == kBinary) {
        c.length = s.size;
      } else if (s.type == kMemo && !system) {
        c.ext_flags = kColumnCompressedUnicode;
      }
    }
    def.columns.push_back(std::move(c));
  }
  def.max_columns = static_cast<uint16_t>(def.columns.size());
  def.owned_map = NewMapRow();
  def.free_map = NewMapRow();
  // Each long-value column gets two map rows of its own, besides the two of the table. They are
  // keyed by column number, so the columns must be numbered by now.
  for (const auto& c : def.columns)
    if (IsLongValue(c.type)) def.lv_maps.push_back({c.number, NewMapRow(), NewMapRow()});
  for (size_t k = 0; k < shape.indexes.size(); ++k) {
    const IndexSpec& s = shape.indexes[k];
    RealIndex r;
    // The definition refers to columns by number, with 1 for ascending. The result of FindColumn
    // is used without a test, which holds only because CheckSpec has refused indexes on missing
    // columns.
    for (const auto& [name, asc] : s.columns)
      r.columns.emplace_back(def.FindColumn(name)->number, asc ? 1 : 0);
    // A primary key is made unique and required whatever the spec says of uniqueness: its keys may
    // neither repeat nor hold a Null.
    r.flags =
        static_cast<uint8_t>(kIndexFlagBase | ((s.unique || s.primary) ? kIndexUnique : 0) |
                             (s.primary ? kIndexRequired : 0) | (s.ignore_nulls ? kIndexIgnoreNulls : 0));
    // The map row comes before the root, since CreateRoot is given the map the index's pages
    // belong to.
    r.usage_map = NewMapRow();
    r.root = IndexTree::CreateRoot(*pager_, *maps_, def.page, r.usage_map);
    def.real.push_back(std::move(r));
    LogicalIndex l;
    l.name = s.name;
    // In a new table each logical index has a real index of its own, and both carry the same
    // number. NumberIndexes restores this order after later changes.
    l.number = static_cast<uint32_t>(k);
    l.real_index = static_cast<uint32_t>(k);
    l.type = s.primary ? 1 : 0;
    def.logical.push_back(std::move(l));
  }
  // The definition is written last, once the map rows and root pages it points to are known.
  StoreTableDef(*pager_, def);
  // Drop the state kept for this page, so that it can't stand in for the new definition.
  tables_.erase(def.page);
  return def.page;
}

// Gives a number above those of all logical indexes and not below the count of real ones: two real
// indexes and logical numbers 0, 1 and 4 give 5. It serves to tell a new entry apart until
// NumberIndexes hands out the final numbers.
uint32_t FreeLogicalNumber(const TableDef& def) {
  uint32_t n = static_cast<uint32_t>(def.real.size());
  for (const auto& l : def.logical) n = std::max(n, l.number + 1);
  return n;
}

void CheckObjectName(const std::string& name) {
  bool bad = name.empty() || TextLength(name) > 64 || name.front() == ' ';
  // The bytes must be taken as unsigned. The bytes of a character beyond ASCII are 0x80 or more
  // and pass here; as signed values they would be negative and fail the test against 0x20.
  for (unsigned char c : name)
    bad |= c < 0x20 || c == 0x7F || c == '.' || c == '!' || c == '`' || c == '[' || c == ']';
  if (bad) Raise(Dao::kInvalidName, {name});
}

namespace {

// Checks a whole spec and raises at the first fault. CreateTable runs it before its change begins,
// so a bad spec leaves no pages behind, and CreateTableAt can rely on what was checked.
void CheckSpec(const TableSpec& shape) {
  CheckObjectName(shape.name);
  if (shape.columns.empty() || shape.columns.size() > 255)
    BadDefinition("table " + Quote(shape.name) + " needs 1-255 columns");
  std::set<std::string> seen;
  int autonumbers = 0;
  for (const auto& c : shape.columns) {
    CheckObjectName(c.name);
    // Names are compared folded, so two columns that differ only in case count as the same.
    if (!seen.insert(FoldName(c.name)).second) Raise(Dao::kFieldExists, {c.name, shape.name});
    if (c.type == kText) {
      if (c.size < 1 || c.size > 255)
        BadDefinition("Text column " + Quote(c.name) + " must hold 1-255 characters");
    } else if (c.type == kBinary) {
      // A Binary size is in bytes, and 510 is also what a Text column of 255 characters takes.
      if (c.size < 1 || c.size > 510) BadDefinition("Binary column " + Quote(c.name) + " size");
    } else if (!IsScalarType(c.type) && !IsLongValue(c.type)) {
      BadDefinition("column " + Quote(c.name) + " has a type this engine does not create");
    }
    // The counter goes up only for an AutoNumber column of type Long, as the tests stop at the
    // first that holds. The first such column passes and a second is refused.
    if (c.autonumber && (c.type != kLong || ++autonumbers > 1))
      BadDefinition("AutoNumber column " + Quote(c.name));
  }
  std::set<std::string> index_names;
  int primaries = 0;
  for (const auto& i : shape.indexes) {
    CheckObjectName(i.name);
    if (!index_names.insert(FoldName(i.name)).second) Raise(Dao::kIndexExists, {}, i.name);
    if (i.columns.empty() || i.columns.size() > 10)
      BadDefinition("index " + Quote(i.name) + " needs 1-10 columns");
    if (i.primary && ++primaries > 1) Raise(Dao::kPrimaryKeyExists, {}, shape.name);
    for (const auto& column : i.columns) {
      const std::string& name = column.first;
      auto it = std::find_if(shape.columns.begin(), shape.columns.end(),
                             [&](const ColumnSpec& c) { return FoldName(c.name) == FoldName(name); });
      if (it == shape.columns.end())
        BadDefinition("index " + Quote(i.name) + " names a missing column " + Quote(name));
      // Memo, OLE and Binary columns are refused as keys here, before any index page exists.
      if (IsLongValue(it->type) || it->type == kBinary)
        BadDefinition("index " + Quote(i.name) + ": column " + Quote(name) + " cannot be indexed");
    }
  }
}

// Packs the column properties that the definition has no field for, to be kept in the catalog
// row's LvProp. The two lists run in step: text[i] tells whether cols[i] is a Text or Memo column.
Bytes PropsBlob(const TableSpec& shape) {
  std::vector<std::pair<std::string, ColumnProps>> cols;
  std::vector<bool> text;
  for (const auto& c : shape.columns) {
    ColumnProps p;
    p.required = c.required;
    p.allow_zero_length = c.allow_zero_length;
    p.default_value = c.default_value;
    cols.emplace_back(c.name, p);
    text.push_back(c.type == kText || c.type == kMemo);
  }
  return BuildColumnProps(cols, text);
}

}  // namespace

void WritableMdb::AddCatalogRow(const std::string& name, int32_t id, int32_t parent, int16_t type,
                                uint32_t flags, const Bytes& owner, const Bytes& lvprop) {
  TableState& cat = TableAt(kCatalogPage);
  // TableAt is given only a page number, so the name is filled in here.
  cat.name = "MSysObjects";
  double now = NowOle();
  NamedValues v = {{"Id", Value::Int(id)},
                   {"ParentId", Value::Int(parent)},
                   {"Name", Value::Text(name)},
                   {"Type", Value::Int(type)},
                   {"DateCreate", Value::Date(now)},
                   {"DateUpdate", Value::Date(now)},
                   {"Owner", Value::Binary(ToString(owner))},
                   {"Flags", Value::Int(static_cast<int32_t>(flags))}};
  // An object without properties gets no LvProp value at all, rather than an empty one.
  if (!lvprop.empty()) v.push_back({"LvProp", Value::Binary(ToString(lvprop))});
  InsertRow(cat, ValuesOf(cat, v), false);
}

// Gives one more than the highest negative id in the catalog. Tables use their page and the
// containers use positive constants, so the negative range is free for other objects such as
// relationships. The catalog is read in full on each call.
int32_t WritableMdb::NextObjectId() {
  // Starts one below the smallest int32_t, so a catalog without negative ids gives INT32_MIN
  // itself. That start doesn't fit in 32 bits, hence the wider type.
  int64_t best = static_cast<int64_t>(INT32_MIN) - 1;
  TableState& cat = TableAt(kCatalogPage);
  // The distance from the first column is the position of the Id in the value list that Scan hands
  // over.
  size_t id = static_cast<size_t>(cat.def.FindColumn("Id") - cat.def.columns.data());
  Scan("MSysObjects", [&](RowId, const std::vector<Value>& v) {
    if (v[id].kind() == Value::Kind::kInt && v[id].AsInt() < 0) best = std::max(best, v[id].AsInt());
    return true;
  });
  return static_cast<int32_t>(best + 1);
}

void WritableMdb::CreateSystemObjects() {
  // The four system tables have fixed definition pages, 2 to 5. They are taken here in one go,
  // before the maps and index roots of the first table can claim them. The returned numbers aren't
  // looked at, so nothing may allocate pages between the start of the file and this call.
  for (uint32_t p = 2; p <= 5; ++p) maps_->NewPage();
  TableSpec objects{
      "MSysObjects",
      {Col("Id", kLong), Col("ParentId", kLong), Col("Name", kText, 255), Col("Type", kInt),
       Col("DateCreate", kDateTime), Col("DateUpdate", kDateTime), Col("Owner", kBinary, 510),
       Col("Flags", kLong), Col("Database", kMemo), Col("Connect", kMemo), Col("ForeignName", kText, 255),
       Col("RmtInfoShort", kBinary, 510), Col("RmtInfoLong", kOle), Col("Lv", kOle), Col("LvProp", kOle),
       Col("LvModule", kOle), Col("LvExtra", kOle)},
      {Idx("ParentIdName", {"ParentId", "Name"}, false, true), Idx("Id", {"Id"}, true, true)}};
  TableSpec aces{
      "MSysACEs",
      {Col("ObjectId", kLong), Col("SID", kBinary, 510), Col("ACM", kLong), Col("FInheritable", kBool)},
      {Idx("ObjectId", {"ObjectId"}, false, false)}};
  TableSpec queries{
      "MSysQueries",
      {Col("ObjectId", kLong), Col("Attribute", kByte), Col("Order", kBinary, 510), Col("Name1", kText, 255),
       Col("Name2", kText, 255), Col("Expression", kMemo), Col("Flag", kInt), Col("LvExtra", kLong)},
      {Idx("ObjectIdAttribute", {"ObjectId", "Attribute"}, false, false)}};
  TableSpec relationships{"MSysRelationships",
                          {Col("szRelationship", kText, 255), Col("grbit", kLong), Col("ccolumn", kLong),
                           Col("icolumn", kLong), Col("szObject", kText, 255), Col("szColumn", kText, 255),
                           Col("szReferencedObject", kText, 255), Col("szReferencedColumn", kText, 255)},
                          {Idx("szRelationship", {"szRelationship"}, false, false, true),
                           Idx("szObject", {"szObject"}, false, false, true),
                           Idx("szReferencedObject", {"szReferencedObject"}, false, false, true)}};
  // All four tables must exist before the first catalog row is added, as the rows go into the
  // table on page 2 and the permissions into the one on page 3.
  CreateTableAt(objects, 2, true);
  CreateTableAt(aces, 3, true);
  CreateTableAt(queries, 4, true);
  CreateTableAt(relationships, 5, true);
  const Bytes engine = B({0x65, 0x89}), admin = B({0x64, 0x8B}), admins = B({0x65, 0x8E}),
              users = B({0x65, 0x8B});
  // The containers hang under the root container, and the tables under Tables. The Id of a table
  // row must equal the page given to CreateTableAt above.
  AddCatalogRow("Tables", kTablesContainer, kRootContainer, 3, kSystemObject, engine, {});
  AddCatalogRow("Databases", kDatabasesContainer, kRootContainer, 3, kSystemObject, engine, {});
  AddCatalogRow("Relationships", kRelationshipsContainer, kRootContainer, 3, kSystemObject, engine, {});
  AddCatalogRow("MSysDb", kMSysDbId, kDatabasesContainer, 2, kSystemObject, admin, {});
  AddCatalogRow("MSysObjects", 2, kTablesContainer, 1, kSystemObject, engine, {});
  AddCatalogRow("MSysACEs", 3, kTablesContainer, 1, kSystemObject, engine, {});
  AddCatalogRow("MSysQueries", 4, kTablesContainer, 1, kSystemObject, engine, {});
  AddCatalogRow("MSysRelationships", 5, kTablesContainer, 1, kSystemObject, engine, {});
  struct Ace {
    int32_t object;
    // Points to one of the local byte strings above, so these records can't outlive this function.
    const Bytes* sid;
    int32_t acm;
    bool inheritable;
  };
  // The rows for the Tables container matter later too: CreateTable reads them to learn which
  // accounts get rights to a new table. Here they name three different SIDs, so a new table gets
  // three rows.
  const Ace aces_rows[] = {
      {2, &admin, 393216, false},
      {3, &admin, 393216, false},
      {4, &admin, 393216, false},
      {5, &admin, 917504, false},
      {kTablesContainer, &admins, 983294, true},
      {kTablesContainer, &admin, 393217, false},
      {kRelationshipsContainer, &admins, 983294, true},
      {kRelationshipsContainer, &admin, 393217, false},
      {kDatabasesContainer, &admin, 393216, false},
      {kMSysDbId, &admin, 393230, false},
      {kMSysDbId, &users, 14, false},
      {4, &users, 20, false},
      {5, &users, 20, false},
      {2, &users, 20, false},
      {kTablesContainer, &users, 1048319, true},
      {kRelationshipsContainer, &users, 1048575, true},
  };
  TableState& ace = TableAt(3);
  ace.name = "MSysACEs";
  for (const Ace& a : aces_rows)
    InsertRow(ace,
              ValuesOf(ace, {{"ObjectId", Value::Int(a.object)},
                             {"SID", Value::Binary(ToString(*a.sid))},
                             {"ACM", Value::Int(a.acm)},
                             {"FInheritable", Value::Bool(a.inheritable)}}),
              false);
}

// Creates a user table in four steps: the definition, its catalog row, its permission rows and the
// entries held in memory. The folded name is the key in memory, so a name that differs only in
// case from an existing one is refused.
void WritableMdb::CreateTable(const TableSpec& shape) {
  CheckSpec(shape);
  Change([&] {
    LoadCatalog();
    if (catalog_.count(FoldName(shape.name))) Raise(Dao::kTableExists, {shape.name});
    uint32_t page = CreateTableAt(shape, 0, false);
    // Tables named MSys… are the engine's own (a secured base's workgroup mark): other readers
    // list them only among the system objects.
    const bool engine_table = FoldName(shape.name).rfind(FoldName("MSys"), 0) == 0;
    // The definition's page serves as the object id, which is how a reader gets from the catalog
    // row to the table.
    AddCatalogRow(shape.name, static_cast<int32_t>(page), kTablesContainer, 1,
                  engine_table ? kSystemObject : 0, owner_, PropsBlob(shape));
    // Access gives each new table full rights for every account the Tables container names.
    TableState& aces = TableAt(3);
    aces.name = "MSysACEs";
    const Column* object = aces.def.FindColumn("ObjectId");
    const Column* sid = aces.def.FindColumn("SID");
    // If the permission table lacks one of these columns or can't be written, the new table simply
    // gets no permission rows.
    if (object && sid && !aces.unwritable) {
      size_t oi = static_cast<size_t>(object - aces.def.columns.data()),
             si = static_cast<size_t>(sid - aces.def.columns.data());
      // The SIDs are collected first and the rows inserted after the scan, so the table doesn't
      // grow while it is being read. An account named twice for the container is taken once.
      std::vector<std::string> sids;
      Scan("MSysACEs", [&](RowId, const std::vector<Value>& v) {
        const Value& o = v[oi];
        const Value& s = v[si];
        if (o.kind() == Value::Kind::kInt && s.kind() == Value::Kind::kBinary &&
            o.AsInt() == kTablesContainer && std::find(sids.begin(), sids.end(), s.text()) == sids.end())
          sids.push_back(s.text());
        return true;
      });
      for (const std::string& s : sids)
        InsertRow(aces,
                  ValuesOf(aces, {{"ObjectId", Value::Int(page)},
                                  {"SID", Value::Binary(s)},
                                  {"ACM", Value::Int(1048319)},
                                  {"FInheritable", Value::Bool(false)}}),
                  false);
    }
    // Keeps the lists in memory in step with the new catalog row; otherwise a second CreateTable
    // in the same session could miss this name.
    catalog_[FoldName(shape.name)] = page;
    names_[FoldName(shape.name)] = shape.name;
    listed_.emplace_back(shape.name, FoldName(shape.name).rfind("msys", 0) == 0);
    tables_.erase(page);
  });
}

// Fills an empty index from the rows already in the table. The keys are gathered and checked first
// and inserted last, so a Null in a required key or a duplicate raises before the tree is touched.
// The parameter is a position in def.real, which must not grow meanwhile, as r refers into it.
void WritableMdb::BuildIndex(TableState& t, size_t real) {
  const RealIndex& r = t.def.real[real];
  std::vector<std::pair<Bytes, RowId>> entries;
  // Runs in step with entries: has_null[i] belongs to entries[i].
  std::vector<bool> has_null;
  Scan(t.name, [&](RowId id, const std::vector<Value>& v) {
    if ((r.flags & kIndexIgnoreNulls) && AllKeyColumnsNull(t.def, r, v)) return true;
    if ((r.flags & kIndexRequired) && AnyKeyColumnNull(t.def, r, v))
      Raise(Dao::kNullInIndex, {}, "table '" + t.name + "'");
    entries.emplace_back(EncodeIndexKey(t.def, r, v), id);
    has_null.push_back(AnyKeyColumnNull(t.def, r, v));
    return true;
  });
  if (r.unique()) {
    // Sorts positions rather than the entries, so that has_null still matches. Equal keys end up
    // side by side, and one comparison with the neighbour finds them. Keys with a Null may repeat:
    // 1, Null, Null, 2 passes, while 1, 1, 2 raises.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries[a].first < entries[b].first; });
    for (size_t i = 1; i < order.size(); ++i)
      if (!has_null[order[i]] && entries[order[i]].first == entries[order[i - 1]].first)
        Raise(Dao::kDuplicateKey, {}, "table '" + t.name + "'");
  }
  IndexTree tree(*pager_, *maps_, t.def.page, t.def.real[real]);
  for (auto& [key, id] : entries) tree.Insert(key, id);
}

// Positions in def.real and numbers in def.logical held from before the call are out of date after
// it. Partner tables are stored here, but t is not: the caller must call StoreDef for it.
void WritableMdb::NumberIndexes(TableState& t) {
  // As Access numbers them, and as readers such as mdbtools need them: each real index is
  // numbered like the logical index that owns it (the first one to use it), the real indexes
  // owned by plain indexes and primary keys come first, those owned by foreign keys last, and
  // logical indexes that share a real index take the numbers after. The definition lists the
  // logical indexes by number. Foreign keys' partners learn their entries' new numbers.
  TableDef& def = t.def;
  // For each real index, the position in def.logical of its owner, or -1 if no logical index uses
  // it. These positions hold only until def.logical is sorted further down.
  std::vector<int> owner(def.real.size(), -1);
  for (size_t i = 0; i < def.logical.size(); ++i) {
    const uint32_t r = def.logical[i].real_index;
    if (r < owner.size() &&
        (owner[r] < 0 || def.logical[i].number < def.logical[static_cast<size_t>(owner[r])].number))
      owner[r] = static_cast<int>(i);
  }
  std::vector<uint32_t> order;  // old real positions in their new order
  // The first pass takes the real indexes owned by plain indexes and primary keys, the second
  // those of foreign keys and those without an owner. Within a pass the old order stays.
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t r = 0; r < def.real.size(); ++r) {
      const bool foreign = owner[r] < 0 || def.logical[static_cast<size_t>(owner[r])].type == 2;
      if (foreign == (pass == 1)) order.push_back(r);
    }
  // The inverse of order, from old position to new: with order 2, 0, 1, the old index 2 moves to
  // 0, the old 0 to 1 and the old 1 to 2.
  std::vector<uint32_t> new_real(def.real.size());
  std::vector<RealIndex> reals;
  for (uint32_t k = 0; k < order.size(); ++k) {
    new_real[order[k]] = k;
    reals.push_back(def.real[order[k]]);
  }
  def.real = std::move(reals);
  std::vector<std::pair<uint32_t, uint32_t>> renumbered;  // type-2 entries: old, new number
  uint32_t next = static_cast<uint32_t>(def.real.size());
  std::vector<size_t> sharing;
  for (size_t i = 0; i < def.logical.size(); ++i) {
    LogicalIndex& l = def.logical[i];
    const uint32_t old_real = l.real_index;
    l.real_index = new_real[old_real];
    if (owner[old_real] != static_cast<int>(i)) {
      // Its number has to wait until the owners have theirs. Until then it keeps the old one,
      // which the sort below goes by.
      sharing.push_back(i);
      continue;
    }
    if (l.type == 2 && l.number != l.real_index) renumbered.emplace_back(l.number, l.real_index);
    l.number = l.real_index;
  }
  std::sort(sharing.begin(), sharing.end(),
            [&](size_t x, size_t y) { return def.logical[x].number < def.logical[y].number; });
  for (size_t i : sharing) {
    LogicalIndex& l = def.logical[i];
    if (l.type == 2 && l.number != next) renumbered.emplace_back(l.number, next);
    // Numbers go on from the count of real indexes: with two real indexes the first sharing entry
    // gets 2.
    l.number = next++;
  }
  std::sort(def.logical.begin(), def.logical.end(),
            [](const LogicalIndex& x, const LogicalIndex& y) { return x.number < y.number; });
  // Partners point at this table's entries by number.
  std::map<uint32_t, std::vector<std::pair<LogicalIndex*, int32_t>>> updates;  // partner page
  for (const LogicalIndex& l : def.logical) {
    if (l.type != 2) continue;
    for (const auto& [old_number, new_number] : renumbered) {
      if (new_number != l.number) continue;
      TableState& partner = TableAt(l.rel_table_page);
      for (auto& pl : partner.def.logical)
        if (pl.type == 2 && pl.rel_table_page == def.page && pl.rel_index == static_cast<int32_t>(old_number))
          updates[l.rel_table_page].emplace_back(&pl, static_cast<int32_t>(new_number));
    }
  }
  for (auto& [page, list] : updates) {
    for (auto& [pl, number] : list) pl->rel_index = number;
    // When the table refers to itself, the partner entry lies in def, which the caller stores.
    if (page != def.page) StoreDef(TableAt(page));
  }
}

// Checks the whole request before it allocates anything, then adds the real index, fills it from
// the existing rows and renumbers.
void WritableMdb::CreateIndex(const std::string& table, const IndexSpec& shape) {
  RefuseCatalogWrite(table);
  Change([&] {
    TableState& t = Table(table);
    CheckWritable(t);
    CheckObjectName(shape.name);
    if (shape.columns.empty() || shape.columns.size() > 10)
      BadDefinition("index " + Quote(shape.name) + " needs 1-10 columns");
    // Foreign keys are logical indexes too and bear their relationship's name, so an index can't
    // take that name either.
    for (const auto& l : t.def.logical)
      if (FoldName(l.name) == FoldName(shape.name)) Raise(Dao::kIndexExists, {}, shape.name);
    if (shape.primary)
      for (const auto& l : t.def.logical)
        if (l.type == 1) Raise(Dao::kPrimaryKeyExists, {}, t.name);
    RealIndex r;
    for (const auto& [name, asc] : shape.columns) {
      const Column* c = t.def.FindColumn(name);
      if (!c) Raise(Dao::kItemNotFound, {}, "column " + Quote(name));
      r.columns.emplace_back(c->number, asc ? 1 : 0);
    }
    if (auto why = IndexUnsupported(t.def, r)) Unsupported("index " + Quote(shape.name) + ": " + *why);
    r.flags = static_cast<uint8_t>(kIndexFlagBase | ((shape.unique || shape.primary) ? kIndexUnique : 0) |
                                   (shape.primary ? kIndexRequired : 0) |
                                   (shape.ignore_nulls ? kIndexIgnoreNulls : 0));
    // The table may already hold rows, so the new index starts with the table's count instead of
    // zero.
    r.row_count = t.def.row_count;
    r.usage_map = NewMapRow();
    r.root = IndexTree::CreateRoot(*pager_, *maps_, t.def.page, r.usage_map);
    // The real index must be in the definition before FreeLogicalNumber counts it and BuildIndex
    // fills it by position.
    t.def.real.push_back(r);
    LogicalIndex l;
    l.name = shape.name;
    l.number = FreeLogicalNumber(t.def);
    l.real_index = static_cast<uint32_t>(t.def.real.size() - 1);
    l.type = shape.primary ? 1 : 0;
    t.def.logical.push_back(l);
    BuildIndex(t, t.def.real.size() - 1);
    // Has to follow BuildIndex, since it may move the new index away from the last position.
    NumberIndexes(t);
    StoreDef(t);
  });
}

void WritableMdb::CreateRelationship(const RelationshipSpec& shape) {
  RefuseCatalogWrite(shape.primary_table);
  RefuseCatalogWrite(shape.foreign_table);
  Change([&] {
    TableState& pt = Table(shape.primary_table);
    TableState& ft = Table(shape.foreign_table);
    CheckWritable(pt);
    CheckWritable(ft);
    // Columns pair up by position, so both lists need the same length, from 1 to 10.
    if (shape.primary_columns.empty() || shape.primary_columns.size() != shape.foreign_columns.size() ||
        shape.primary_columns.size() > 10)
      Raise(Dao::kRelationMismatch, {}, "relationship " + Quote(shape.name));
    std::vector<uint16_t> pcols, fcols;
    for (size_t k = 0; k < shape.primary_columns.size(); ++k) {
      const Column* pc = pt.def.FindColumn(shape.primary_columns[k]);
      const Column* fc = ft.def.FindColumn(shape.foreign_columns[k]);
      if (!pc || !fc) Raise(Dao::kItemNotFound, {}, "relationship " + Quote(shape.name));
      if (pc->type != fc->type)
        Raise(Dao::kRelationMismatch, {}, "relationship " + Quote(shape.name) + ": column types differ");
      pcols.push_back(pc->number);
      fcols.push_back(fc->number);
    }
    // The columns must match in number and order; the sort direction isn't compared.
    auto matches = [](const RealIndex& r, const std::vector<uint16_t>& cols) {
      if (r.columns.size() != cols.size()) return false;
      for (size_t k = 0; k < cols.size(); ++k)
        if (r.columns[k].first != cols[k]) return false;
      return true;
    };
    // The primary side needs a unique index over its columns.
    std::optional<uint32_t> preal;
    // If several unique indexes fit, the last one is taken.
    for (uint32_t i = 0; i < pt.def.real.size(); ++i)
      if (pt.def.real[i].unique() && matches(pt.def.real[i], pcols)) preal = i;
    if (!preal) Raise(Dao::kNoUniqueIndex, {}, pt.name);
    // Every existing foreign key must have its row.
    Scan(ft.name, [&](RowId, const std::vector<Value>& v) {
      // A throwaway index over the foreign columns, so that the key helpers can read a row before
      // any real index exists there. A row with a Null in one of these columns needs no related
      // row and passes.
      RealIndex probe;
      for (uint16_t c : fcols) probe.columns.emplace_back(c, 1);
      if (AnyKeyColumnNull(ft.def, probe, v)) return true;
      // Carries the foreign values over to the primary table's columns, so that the key is encoded
      // the way the primary index encodes its own.
      auto key = MapKey(ft.def, probe, v, pt.def, pt.def.real[*preal]);
      if (IndexTree(*pager_, *maps_, pt.def.page, pt.def.real[*preal], &index_cache_)
              .Find(EncodeIndexKey(pt.def, pt.def.real[*preal], key))
              .empty())
        Raise(Dao::kRelatedRequired, {pt.name});
      return true;
    });
    // The foreign side: an index over its columns, shared when one exists.
    std::optional<uint32_t> freal;
    for (uint32_t i = 0; i < ft.def.real.size(); ++i)
      if (matches(ft.def.real[i], fcols)) freal = i;
    if (!freal) {
      RealIndex r;
      for (uint16_t c : fcols) r.columns.emplace_back(c, 1);
      // No unique or required flag: many rows may refer to the same primary row, and Nulls are
      // allowed.
      r.flags = kIndexFlagBase;
      r.row_count = ft.def.row_count;
      r.usage_map = NewMapRow();
      r.root = IndexTree::CreateRoot(*pager_, *maps_, ft.def.page, r.usage_map);
      ft.def.real.push_back(r);
      // A position, like preal, and not a pointer: when the table refers to itself, the push_back
      // above may move the real indexes of both sides.
      freal = static_cast<uint32_t>(ft.def.real.size() - 1);
      BuildIndex(ft, *freal);
    }
    const uint32_t pnum = FreeLogicalNumber(pt.def);
    // A table that refers to itself holds both entries: the second takes the number after.
    const uint32_t fnum = &pt == &ft ? pnum + 1 : FreeLogicalNumber(ft.def);
    LogicalIndex pl, fl;
    // CheckObjectName refuses a dot, so an index made by CreateIndex can't clash with this name.
    pl.name = ".r" + shape.name;
    pl.number = pnum;
    pl.real_index = *preal;
    pl.rel_table_type = 1;
    // Each entry holds the other's number and page. With pnum 2 and fnum 1, the primary entry
    // points to 1 and the foreign one to 2.
    pl.rel_index = static_cast<int32_t>(fnum);
    pl.rel_table_page = ft.def.page;
    pl.cascade_update = shape.cascade_update;
    pl.cascade_delete = shape.cascade_delete;
    pl.type = 2;
    // The copy hands the type and both cascade settings to the foreign side; the fields that
    // differ are set after it.
    fl = pl;
    fl.name = shape.name;
    fl.number = fnum;
    fl.real_index = *freal;
    fl.rel_table_type = 2;
    fl.rel_index = static_cast<int32_t>(pnum);
    fl.rel_table_page = pt.def.page;
    pt.def.logical.push_back(pl);
    ft.def.logical.push_back(fl);
    // Both entries must be in place by now, because renumbering one table corrects the numbers
    // held in the other. For the same reason both definitions are stored only after both calls.
    NumberIndexes(ft);
    NumberIndexes(pt);
    StoreDef(pt);
    StoreDef(ft);
    // Rows other readers list.
    TableState& rel = TableAt(5);
    rel.name = "MSysRelationships";
    // Cascading both updates and deletes gives 0x100 | 0x1000 = 0x1100.
    int64_t grbit = (shape.cascade_update ? 0x100 : 0) | (shape.cascade_delete ? 0x1000 : 0);
    // One row for each column pair: ccolumn holds the total and icolumn counts from 0. Table and
    // column names come from the tables' state, so they are spelled as stored and not as the
    // caller typed them.
    for (size_t k = 0; k < shape.primary_columns.size(); ++k) {
      InsertRow(rel,
                ValuesOf(rel, {{"szRelationship", Value::Text(shape.name)},
                               {"grbit", Value::Int(grbit)},
                               {"ccolumn", Value::Int(static_cast<int64_t>(shape.primary_columns.size()))},
                               {"icolumn", Value::Int(static_cast<int64_t>(k))},
                               {"szObject", Value::Text(ft.name)},
                               {"szColumn", Value::Text(ft.def.ByNumber(fcols[k])->name)},
                               {"szReferencedObject", Value::Text(pt.name)},
                               {"szReferencedColumn", Value::Text(pt.def.ByNumber(pcols[k])->name)}}),
                false);
    }
    AddCatalogRow(shape.name, NextObjectId(), kRelationshipsContainer, 8, 0, owner_, {});
  });
}

// Changes only the length in the definition and leaves the rows alone. That works because the
// length can't shrink, so the values already stored still fit.
void WritableMdb::WidenText(const std::string& table, const std::string& column, uint16_t chars) {
  RefuseCatalogWrite(table);
  Change([&] {
    TableState& t = Table(table);
    CheckWritable(t);
    const Column* c = t.def.FindColumn(column);
    if (!c) Raise(Dao::kItemNotFound, {}, "column " + Quote(column));
    if (c->type != kText) BadDefinition("column " + Quote(column) + " is not Text");
    // The stored length is in bytes. A Text column of 50 has length 100: asking for 49 gives 98
    // and is refused, 50 changes nothing, and 255 gives 510.
    if (chars > 255 || 2u * chars < c->length)
      BadDefinition("Text column " + Quote(column) + " can only grow, to at most 255");
    t.def.columns[static_cast<size_t>(c - t.def.columns.data())].length = static_cast<uint16_t>(2 * chars);
    StoreDef(t);
  });
}

}  // namespace jet::write
