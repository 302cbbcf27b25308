// Tables in memory with the constraint checks of a database file.
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "jet/status.h"
#include "sql/collate.h"
#include "sql/eval.h"
#include "sql/storage.h"

namespace jet::sql {

// Inserts and updates convert the values to the column types, run the key, required-column and
// relationship checks, and only then touch the rows and the per-index key counts that later checks
// consult. Version numbers let the holder of a snapshot see that a table has changed. Transactions
// copy the whole state at the start and put the copy back on rollback. Names of tables, columns
// and indexes are compared without regard to case.
bool SameName(const std::string& a, const std::string& b) { return EqualNoCase(a, b); }

namespace {

// keys runs parallel to def.indexes: entry i counts the keys of index i, so both must grow and
// shrink at the same position. Deleted rows leave an empty slot in rows, because closing the gap
// would shift the RowIds of the rows behind it.
struct Table {
  TableDef def;
  uint64_t version = 1;
  int64_t next_autonumber = 1;
  std::vector<std::optional<std::vector<Value>>> rows;     // RowId - 1 indexes this
  std::vector<std::unordered_map<std::string, int>> keys;  // per index: key -> rows holding it
};

// Joins the equality keys of the indexed columns, each preceded by its length, so that different
// splits of the same characters stay apart: parts "a" and "bc" give 1:a2:bc, while "ab" and "c"
// give 2:ab1:c. A Null still adds its part to the key; has_null only tells the caller, who decides
// what Nulls mean for the index.
std::string IndexKey(const IndexInfo& ix, const std::vector<Value>& row, bool* has_null) {
  std::string key;
  *has_null = false;
  for (int c : ix.columns) {
    const Value& v = row[static_cast<size_t>(c)];
    if (v.is_null()) *has_null = true;
    const std::string k = EqualityKey(v);
    key += std::to_string(k.size());
    key.push_back(':');
    key += k;
  }
  return key;
}

class MemoryStorage : public Storage {
 public:
  std::vector<std::string> TableNames() override {
    std::vector<std::string> names;
    for (const auto& t : tables_) names.push_back(t->def.name);
    return names;
  }

  // Copies the definition and the live rows into out, with ids[n] holding the RowId of rows[n].
  // Empty slots are skipped, so with the second of three rows deleted the ids are 1 and 3. An
  // unknown name returns false and leaves out as it was.
  bool ReadTable(const std::string& name, TableData* out) override {
    Table* t = Find(name);
    if (!t) return false;
    out->def = t->def;
    out->version = t->version;
    out->ids.clear();
    out->rows.clear();
    for (size_t i = 0; i < t->rows.size(); ++i) {
      if (!t->rows[i]) continue;
      out->ids.push_back(i + 1);
      out->rows.push_back(*t->rows[i]);
    }
    return true;
  }

  uint64_t TableVersion(const std::string& name) override {
    Table* t = Find(name);
    return t ? t->version : 0;
  }

  // Writes the assigned autonumber and the converted values back through row, so the caller sees
  // what was stored. The checks come before the first change to the table, so an error raised
  // there leaves its rows, keys and counter alone.
  RowId Insert(const std::string& table, std::vector<Value>* row) override {
    Table& t = Get(table);
    if (row->size() != t.def.columns.size()) Raise(Dao::kItemNotFound);
    for (size_t c = 0; c < t.def.columns.size(); ++c) {
      const ColumnInfo& col = t.def.columns[c];
      if (col.autonumber && (*row)[c].is_null()) (*row)[c] = Value::Int(t.next_autonumber);
      (*row)[c] = CoerceTo((*row)[c], col.type, col.size, col.name);
    }
    Check(t, *row, std::nullopt);
    // The counter moves only after the checks, and it also follows numbers given explicitly: with
    // 5 next, storing 10 makes it 11, while storing 3 leaves it at 5.
    for (size_t c = 0; c < t.def.columns.size(); ++c)
      if (t.def.columns[c].autonumber) t.next_autonumber = std::max(t.next_autonumber, (*row)[c].AsInt() + 1);
    t.rows.push_back(*row);
    AddKeys(t, *row, +1);
    ++t.version;
    return t.rows.size();
  }

  void Update(const std::string& table, RowId id, std::vector<Value>* in) override {
    Table& t = Get(table);
    std::vector<Value>& old = Row(t, id);
    std::vector<Value>& row = *in;
    for (size_t c = 0; c < t.def.columns.size(); ++c) {
      const ColumnInfo& col = t.def.columns[c];
      row[c] = CoerceTo(row[c], col.type, col.size, col.name);
    }
    Check(t, row, id);
    // A changed key on the primary side of a relationship must not orphan rows.
    for (const RelationInfo& r : relations_) {
      if (!SameName(r.table, t.def.name)) continue;
      const auto cols = Positions(t, r.columns);
      bool changed = false;
      for (int c : cols)
        changed |= EqualityKey(old[static_cast<size_t>(c)]) != EqualityKey(row[static_cast<size_t>(c)]);
      if (changed && !r.cascade_update && Referenced(r, t, old))
        Raise(Dao::kRelatedRecords, {r.foreign_table});
    }
    // old refers to the stored row itself, so its keys have to be taken out before the assignment
    // overwrites the values they are computed from.
    AddKeys(t, old, -1);
    old = row;
    AddKeys(t, old, +1);
    ++t.version;
  }

  void Delete(const std::string& table, RowId id) override {
    Table& t = Get(table);
    // A copy, not a reference: the slot is emptied below, and the cascade still needs the key
    // values.
    std::vector<Value> old = Row(t, id);
    // Relationships without cascade are tested before this row is touched, so a refusal here
    // leaves it in place.
    for (const RelationInfo& r : relations_) {
      if (!SameName(r.table, t.def.name) || !Referenced(r, t, old)) continue;
      if (!r.cascade_delete) Raise(Dao::kRelatedRecords, {r.foreign_table});
    }
    AddKeys(t, old, -1);
    t.rows[id - 1].reset();
    ++t.version;
    // The row is already gone when the cascade looks for dependents, so a table that refers to
    // itself does not find the same row again and the recursion ends.
    for (const RelationInfo& r : relations_) {
      if (!SameName(r.table, t.def.name) || !r.cascade_delete) continue;
      Table& f = Get(r.foreign_table);
      const auto pc = Positions(t, r.columns), fc = Positions(f, r.foreign_columns);
      for (size_t i = 0; i < f.rows.size(); ++i) {
        if (!f.rows[i]) continue;
        bool match = true;
        for (size_t k = 0; k < pc.size(); ++k)
          match &= EqualityKey((*f.rows[i])[static_cast<size_t>(fc[k])]) ==
                   EqualityKey(old[static_cast<size_t>(pc[k])]);
        if (match) Delete(f.def.name, i + 1);
      }
    }
  }

  void CreateTable(const TableDef& def) override {
    if (Find(def.name)) Raise(Dao::kTableExists, {def.name});
    for (size_t i = 0; i < def.columns.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (SameName(def.columns[i].name, def.columns[j].name))
          Raise(Dao::kFieldExists, {def.columns[i].name, def.name});
    auto t = std::make_unique<Table>();
    t->def = def;
    t->def.indexes.clear();
    tables_.push_back(std::move(t));
    for (const IndexInfo& ix : def.indexes) CreateIndex(def.name, ix);
  }

  void CreateIndex(const std::string& table, const IndexInfo& ix) override {
    Table& t = Get(table);
    for (const IndexInfo& other : t.def.indexes) {
      if (SameName(other.name, ix.name)) Raise(Dao::kIndexExists);
      if (ix.primary && other.primary) Raise(Dao::kPrimaryKeyExists);
    }
    // Counted in a local map first, so a duplicate or a Null found halfway does not leave a
    // half-built index behind. Rows with a Null in the key are counted but do not clash: two Nulls
    // in a unique index pass, while a primary key refuses the first.
    std::unordered_map<std::string, int> keys;
    for (const auto& row : t.rows) {
      if (!row) continue;
      bool has_null;
      const std::string k = IndexKey(ix, *row, &has_null);
      if (ix.primary && has_null) Raise(Dao::kNullInIndex);
      if (++keys[k] > 1 && (ix.unique || ix.primary) && !has_null) Raise(Dao::kDuplicateKey);
    }
    t.def.indexes.push_back(ix);
    t.keys.push_back(std::move(keys));
    ++t.version;
  }

  void CreateRelation(const RelationInfo& r) override {
    Table& p = Get(r.table);
    Table& f = Get(r.foreign_table);
    if (r.columns.size() != r.foreign_columns.size() || r.columns.empty()) Raise(Dao::kRelationNoFields);
    // Called only because it raises when a column is missing; the positions are not needed here.
    Positions(p, r.columns);
    Positions(f, r.foreign_columns);
    for (const auto& row : f.rows)
      if (row && !Parent(r, p, f, *row)) Raise(Dao::kRelatedRequired, {p.def.name});
    relations_.push_back(r);
  }

  void AlterColumn(const std::string& table, const ColumnInfo& column) override {
    Table& t = Get(table);
    for (ColumnInfo& c : t.def.columns) {
      if (!SameName(c.name, column.name)) continue;
      for (auto& row : t.rows)
        if (row) {
          const size_t i = static_cast<size_t>(&c - t.def.columns.data());
          (*row)[i] = CoerceTo((*row)[i], column.type, column.size, column.name);
        }
      const std::string name = c.name;
      c = column;
      c.name = name;
      ++t.version;
      return;
    }
    Raise(Dao::kItemNotFound, {}, "column " + column.name);
  }

  void DropTable(const std::string& table) override {
    for (const RelationInfo& r : relations_)
      if (SameName(r.table, table) || SameName(r.foreign_table, table)) Raise(Dao::kFieldInRelationship);
    for (auto it = tables_.begin(); it != tables_.end(); ++it)
      if (SameName((*it)->def.name, table)) {
        tables_.erase(it);
        return;
      }
    NoTable(table);
  }

  void DropIndex(const std::string& table, const std::string& index) override {
    Table& t = Get(table);
    for (size_t i = 0; i < t.def.indexes.size(); ++i)
      if (SameName(t.def.indexes[i].name, index)) {
        t.def.indexes.erase(t.def.indexes.begin() + static_cast<long>(i));
        t.keys.erase(t.keys.begin() + static_cast<long>(i));
        ++t.version;
        return;
      }
    Raise(Dao::kItemNotFound, {}, "index " + index);
  }

  std::vector<RelationInfo> Relations() override { return relations_; }

  // Transactions nest as a stack of full copies. Commit just drops the newest copy, as the changes
  // are already in place; rolling back an outer transaction still undoes them.
  void BeginTrans() override { saved_.push_back(Copy()); }
  void CommitTrans() override {
    if (saved_.empty()) Raise(Dao::kNoTransaction);
    saved_.pop_back();
  }
  void Rollback() override {
    if (saved_.empty()) Raise(Dao::kNoTransaction);
    Saved s = std::move(saved_.back());
    saved_.pop_back();
    // Versions only grow, so every snapshot taken inside the transaction reads as stale.
    std::map<std::string, uint64_t> versions;
    for (const auto& t : tables_) versions[LowerCase(t->def.name)] = t->version;
    tables_ = std::move(s.tables);
    relations_ = std::move(s.relations);
    // A table saved at version 4 that stands at 7 when rolled back comes out as 8.
    for (auto& t : tables_) t->version = std::max(t->version, versions[LowerCase(t->def.name)]) + 1;
  }

 private:
  struct Saved {
    std::vector<std::unique_ptr<Table>> tables;
    std::vector<RelationInfo> relations;
  };
  Saved Copy() const {
    Saved s;
    for (const auto& t : tables_) s.tables.push_back(std::make_unique<Table>(*t));
    s.relations = relations_;
    return s;
  }

  [[noreturn]] static void NoTable(const std::string& name) { Raise(Dao::kNoSuchTable, {name}); }
  Table* Find(const std::string& name) {
    for (auto& t : tables_)
      if (SameName(t->def.name, name)) return t.get();
    return nullptr;
  }
  Table& Get(const std::string& name) {
    Table* t = Find(name);
    if (!t) NoTable(name);
    return *t;
  }
  static std::vector<Value>& Row(Table& t, RowId id) {
    if (id == 0 || id > t.rows.size() || !t.rows[id - 1])
      Raise(Dao::kRecordDeleted, {}, "table " + t.def.name + " row " + std::to_string(id));
    return *t.rows[id - 1];
  }
  static std::vector<int> Positions(const Table& t, const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& n : names) {
      int found = -1;
      for (size_t c = 0; c < t.def.columns.size(); ++c)
        if (SameName(t.def.columns[c].name, n)) found = static_cast<int>(c);
      if (found < 0) Raise(Dao::kItemNotFound, {}, "column " + n);
      out.push_back(found);
    }
    return out;
  }
  // Entries are erased when their count reaches zero, because Check and Parent take the mere
  // presence of a key to mean that a row holds it.
  static void AddKeys(Table& t, const std::vector<Value>& row, int delta) {
    for (size_t i = 0; i < t.def.indexes.size(); ++i) {
      bool has_null;
      const std::string k = IndexKey(t.def.indexes[i], row, &has_null);
      auto& m = t.keys[i];
      if ((m[k] += delta) <= 0) m.erase(k);
    }
  }
  // Whether the primary-side row `row` of `t` has rows referring to it.
  bool Referenced(const RelationInfo& r, Table& t, const std::vector<Value>& row) {
    Table& f = Get(r.foreign_table);
    const auto pc = Positions(t, r.columns), fc = Positions(f, r.foreign_columns);
    for (const auto& fr : f.rows) {
      if (!fr) continue;
      bool match = true;
      for (size_t k = 0; k < pc.size() && match; ++k)
        match =
            EqualityKey((*fr)[static_cast<size_t>(fc[k])]) == EqualityKey(row[static_cast<size_t>(pc[k])]) &&
            !row[static_cast<size_t>(pc[k])].is_null();
      if (match) return true;
    }
    return false;
  }
  // Whether the foreign-side row `row` of `f` finds its row in `p` (a Null key needs none).
  bool Parent(const RelationInfo& r, Table& p, Table& f, const std::vector<Value>& row) {
    const auto pc = Positions(p, r.columns), fc = Positions(f, r.foreign_columns);
    IndexInfo probe;
    for (size_t k = 0; k < fc.size(); ++k) {
      if (row[static_cast<size_t>(fc[k])].is_null()) return true;
      probe.columns.push_back(pc[k]);
    }
    // The foreign values are laid out as a row of p, so that IndexKey builds the key as it does
    // for a stored row: if foreign column 3 refers to primary column 0, shaped[0] takes row[3].
    std::vector<Value> shaped(p.def.columns.size());
    for (size_t k = 0; k < fc.size(); ++k)
      shaped[static_cast<size_t>(pc[k])] = row[static_cast<size_t>(fc[k])];
    bool has_null;
    const std::string key = IndexKey(probe, shaped, &has_null);
    // An index over the same columns in the same order answers from its key counts; failing that,
    // the primary table is scanned.
    for (size_t i = 0; i < p.def.indexes.size(); ++i)
      if (p.def.indexes[i].columns == probe.columns) return p.keys[i].count(key) > 0;
    for (const auto& pr : p.rows)
      if (pr && IndexKey(probe, *pr, &has_null) == key) return true;
    return false;
  }
  // Raises on the first broken rule and changes nothing itself. self is the row being updated, or
  // empty for an insert. An update that keeps its key finds that key counted once, by the row
  // itself, and passes.
  void Check(Table& t, const std::vector<Value>& row, std::optional<RowId> self) {
    for (size_t c = 0; c < t.def.columns.size(); ++c)
      if (t.def.columns[c].required && row[c].is_null())
        Raise(Dao::kNullRequired, {t.def.name + "." + t.def.columns[c].name});
    for (size_t i = 0; i < t.def.indexes.size(); ++i) {
      const IndexInfo& ix = t.def.indexes[i];
      bool has_null;
      const std::string k = IndexKey(ix, row, &has_null);
      if (ix.primary && has_null) Raise(Dao::kNullInIndex);
      if (!(ix.unique || ix.primary) || has_null) continue;
      auto it = t.keys[i].find(k);
      if (it == t.keys[i].end()) continue;
      if (self) {  // the row itself may hold the key already
        bool dummy;
        if (IndexKey(ix, Row(t, *self), &dummy) == k && it->second == 1) continue;
      }
      Raise(Dao::kDuplicateKey, {}, "index " + ix.name + " of " + t.def.name);
    }
    for (const RelationInfo& r : relations_) {
      if (!SameName(r.foreign_table, t.def.name)) continue;
      Table& p = Get(r.table);
      if (!Parent(r, p, t, row)) Raise(Dao::kRelatedRequired, {p.def.name});
    }
  }

  std::vector<std::unique_ptr<Table>> tables_;
  std::vector<RelationInfo> relations_;
  std::vector<Saved> saved_;
};

}  // namespace

std::unique_ptr<Storage> NewMemoryStorage() { return std::make_unique<MemoryStorage>(); }

}  // namespace jet::sql
