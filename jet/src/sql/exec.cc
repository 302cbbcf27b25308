// Binding, joins, filters, grouping, ordering and the action statements.
#include "sql/exec.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "decimal.h"
#include "jet/status.h"
#include "read/text.h"
#include "sql/eval.h"
#include "write/database.h"

namespace jet::sql {

using jet::Value;

// ---- Snapshots ----------------------------------------------------------------------------

const std::vector<uint32_t>* CachedTable::Lookup(int column, const Value& value) {
  // The per-column slots are made on demand, because the vector starts empty and Changed(-1)
  // empties it again. A null slot means that the column's map has not been built or was dropped.
  if (maps_.size() < data.def.columns.size()) maps_.resize(data.def.columns.size());
  auto& map = maps_[static_cast<size_t>(column)];
  if (!map) {
    map = std::make_unique<KeyIndex>();
    map->Reserve(data.rows.size());
    // Rows go in by ascending position, and what the map hands back are positions in data.rows,
    // not row ids. They stay right only while Changed, Appended and Refreshed are told of every
    // change to the rows.
    for (uint32_t i = 0; i < data.rows.size(); ++i) map->Add(data.rows[i][static_cast<size_t>(column)], i);
  }
  return map->Find(value);
}

// Returns the positions of the rows whose value lies between the bounds; a Null bound leaves that
// end open. With column values 5, Null, 3, 5 the sorted order is rows 2, 0, 3: "from 5 inclusive"
// gives rows 0 and 3, "from 5 exclusive" gives none.
std::vector<uint32_t> CachedTable::Range(int column, const Value& lo, bool lo_inclusive, const Value& hi,
                                         bool hi_inclusive) {
  if (sorted_.size() < data.def.columns.size()) sorted_.resize(data.def.columns.size());
  auto& order = sorted_[static_cast<size_t>(column)];
  const size_t c = static_cast<size_t>(column);
  if (!order) {
    order = std::make_unique<std::vector<uint32_t>>();
    // Null rows are left out of the order, since no range comparison is true for Null; even a
    // range open at both ends leaves them out.
    for (uint32_t i = 0; i < data.rows.size(); ++i)
      if (!data.rows[i][c].is_null()) order->push_back(i);
    // CompareValues throws 3464 on a mix of kinds, so the order can be built only over values that
    // compare with one another.
    std::stable_sort(order->begin(), order->end(), [&](uint32_t x, uint32_t y) {
      return CompareValues(data.rows[x][c], data.rows[y][c]) < 0;
    });
  }
  auto begin = order->begin(), end = order->end();
  if (!lo.is_null())
    begin = lo_inclusive ? std::lower_bound(begin, end, lo,
                                            [&](uint32_t r, const Value& v) {
                                              // lower_bound calls its comparator as (row, value)
                                              // and upper_bound as (value, row), which is why the
                                              // lambdas differ in their parameter order.
                                              return CompareValues(data.rows[r][c], v) < 0;
                                            })
                         : std::upper_bound(begin, end, lo, [&](const Value& v, uint32_t r) {
                             return CompareValues(v, data.rows[r][c]) < 0;
                           });
  // The search for the upper end starts at the lower end already found. A reversed range such as 9
  // to 3 therefore stops at begin and comes out empty instead of running backwards.
  if (!hi.is_null())
    end = hi_inclusive ? std::upper_bound(begin, end, hi,
                                          [&](const Value& v, uint32_t r) {
                                            return CompareValues(v, data.rows[r][c]) < 0;
                                          })
                       : std::lower_bound(begin, end, hi, [&](uint32_t r, const Value& v) {
                           return CompareValues(data.rows[r][c], v) < 0;
                         });
  std::vector<uint32_t> out(begin, end < begin ? begin : end);
  // Back from value order to position order: Restrict intersects sorted lists, and the rows then
  // come out in stored order.
  std::sort(out.begin(), out.end());
  return out;
}

long CachedTable::Position(RowId id) {
  // The count of ids is the only test for a stale index. A change that replaces ids but leaves
  // their number equal must therefore go through Changed(-1), or old positions would be returned.
  if (positions_.size() != data.ids.size()) {
    positions_.clear();
    for (uint32_t i = 0; i < data.ids.size(); ++i) positions_[data.ids[i]] = i;
  }
  auto it = positions_.find(id);
  return it == positions_.end() ? -1 : static_cast<long>(it->second);
}

// Drops the lookup structures of one column, or of the whole table when the column is negative. A
// changed value moves no row, so the single-column case leaves positions_ and the other columns
// alone.
void CachedTable::Changed(int column) {
  if (column < 0) {
    maps_.clear();
    sorted_.clear();
    positions_.clear();
    return;
  }
  if (static_cast<size_t>(column) < maps_.size()) maps_[static_cast<size_t>(column)].reset();
  if (static_cast<size_t>(column) < sorted_.size()) sorted_[static_cast<size_t>(column)].reset();
}

// Call this after both the row and its id have been pushed onto data: the new position is taken
// from the last row. Hash maps can take one more entry cheaply, while the sorted orders are
// dropped and rebuilt by the next Range.
void CachedTable::Appended() {
  const uint32_t i = static_cast<uint32_t>(data.rows.size() - 1);
  sorted_.clear();
  for (size_t c = 0; c < maps_.size(); ++c) {
    // A column without a map stays without one; the next Lookup builds it from all rows, the new
    // one included.
    if (!maps_[c]) continue;
    maps_[c]->Add(data.rows[i][c], i);
  }
  // The index is extended only if it covered every earlier row. When the fourth row arrives (i =
  // 3), an index of three entries grows to four, while an empty one stays empty for Position to
  // build.
  if (positions_.size() == i) positions_[data.ids[i]] = i;
}

// Brings the lookup structures in line after a refresh, where `before` is the number of rows the
// table had beforehand. They can be kept only if every old row is still at its position and the
// delta describes exactly the current columns; otherwise everything is dropped.
void CachedTable::Refreshed(size_t before, const TableDelta& delta) {
  if (delta.reread || delta.kept < before || delta.changed.size() != data.def.columns.size()) {
    Changed(-1);
    return;
  }
  // Columns with changed values lose their maps first, so the loop below extends only maps whose
  // old entries still hold.
  for (size_t c = 0; c < delta.changed.size(); ++c)
    if (delta.changed[c]) Changed(static_cast<int>(c));
  // Without new rows, the sorted orders of the unchanged columns remain valid and survive the
  // refresh.
  if (data.rows.size() == before) return;
  sorted_.clear();
  for (size_t c = 0; c < maps_.size(); ++c)
    if (maps_[c])
      for (size_t i = before; i < data.rows.size(); ++i)
        maps_[c]->Add(data.rows[i][c], static_cast<uint32_t>(i));
  if (positions_.size() == before)
    for (size_t i = before; i < data.ids.size(); ++i) positions_[data.ids[i]] = static_cast<uint32_t>(i);
}

[[noreturn]] static void NoTable(const std::string& name) { Raise(Dao::kNoSuchTable, {name}); }

std::shared_ptr<CachedTable> Snapshots::Table(const std::string& name) {
  // The cache is keyed by the case-folded name, so "Orders" and "ORDERS" share one snapshot.
  const std::string key = FoldCaseUtf8(name);
  auto it = cache_.find(key);
  // Version 0 is not accepted as proof that a cached copy is current: with it the table is read
  // again in full on each call.
  const uint64_t version = storage_->TableVersion(name);
  if (it != cache_.end() && version != 0 && it->second->data.version == version) return it->second;
  if (it != cache_.end() && version != 0) {
    // Stale: brought up to date, keeping what did not change. A snapshot somebody still holds
    // stays as it is; the refreshed one is a copy (rows share their texts).
    std::shared_ptr<CachedTable> t = it->second;
    // The cache entry and the local `t` account for two references, so a third means that a
    // running statement still reads this snapshot. Refreshing it in place would move rows under
    // that statement's positions.
    if (t.use_count() > 2) {
      t = std::make_shared<CachedTable>();
      // Only the data is copied. The copy begins without maps, and they are built again on first
      // use.
      t->data = it->second->data;
    }
    // The entry leaves the cache before the refresh, so a refresh that fails or throws cannot
    // leave a half-updated snapshot behind. `it` must not be used after this.
    cache_.erase(it);
    const size_t before = t->data.rows.size();
    TableDelta delta;
    if (!storage_->RefreshTable(name, &t->data, &delta)) NoTable(name);
    t->Refreshed(before, delta);
    cache_[key] = t;
    return t;
  }
  auto t = std::make_shared<CachedTable>();
  if (!storage_->ReadTable(name, &t->data)) {
    // The table can no longer be read, so an older snapshot under the same name must go too.
    cache_.erase(key);
    NoTable(name);
  }
  cache_[key] = t;
  return t;
}

// Stores the row and, where possible, appends it to the cached snapshot so that a run of inserts
// does not reread the table. The snapshot takes *row after the storage call, with whatever that
// call wrote into it.
RowId Snapshots::Insert(const std::string& table, std::vector<Value>* row) {
  auto it = cache_.find(FoldCaseUtf8(table));
  const uint64_t before = it == cache_.end() ? 0 : it->second->data.version;
  const RowId id = storage_->Insert(table, row);
  if (it == cache_.end()) return id;
  // A version exactly one higher means that this insert is the only change since the snapshot was
  // taken. From version 7, for example, 8 lets the row be appended, while 9 means something else
  // changed too and the snapshot is dropped.
  if (storage_->TableVersion(table) == before + 1 && storage_->TableVersion(table) != 0) {
    CachedTable& t = *it->second;
    t.data.ids.push_back(id);
    t.data.rows.push_back(*row);
    t.data.version = before + 1;
    t.Appended();
  } else {
    cache_.erase(it);
  }
  return id;
}

// Writes the row through to storage and patches the cached copy in place. The row is taken by
// value because storage gets a pointer to it and the values it leaves there go into the snapshot.
void Snapshots::Update(const std::string& table, RowId id, std::vector<Value> row) {
  auto it = cache_.find(FoldCaseUtf8(table));
  const uint64_t before = it == cache_.end() ? 0 : it->second->data.version;
  storage_->Update(table, id, &row);
  if (it == cache_.end()) return;
  CachedTable& t = *it->second;
  // The position is looked up by id, so the row is found wherever it stands. An id the snapshot
  // does not know gives -1, and the snapshot is then dropped.
  const long pos = t.Position(id);
  if (storage_->TableVersion(table) == before + 1 && pos >= 0) {
    // The values as stored, which may differ from the given ones (conversions, a Decimal's scale).
    std::vector<Value>& old = t.data.rows[static_cast<size_t>(pos)];
    for (size_t c = 0; c < old.size() && c < row.size(); ++c) {
      Value& v = row[c];
      // Only columns whose value really differs lose their maps. An UPDATE that sets one column
      // thus keeps the key maps of the others, such as the primary key's.
      if (!(v == old[c])) {
        old[c] = std::move(v);
        t.Changed(static_cast<int>(c));
      }
    }
    t.data.version = before + 1;
  } else {
    cache_.erase(it);
  }
}

void Snapshots::Delete(const std::string& table, RowId id) {
  // Storage goes first: if it refuses the delete by throwing, the cached snapshots are left as
  // they were.
  storage_->Delete(table, id);
  cache_.clear();  // cascades may have touched other tables; positions shift
}

// ---- Binding --------------------------------------------------------------------------------

namespace {

struct Source {
  std::string table;  // as stored
  std::string alias;  // as written, or the table name
  // Holding the snapshot here keeps its reference count up, which makes Snapshots::Table refresh a
  // copy and leave this one's rows in place.
  std::shared_ptr<CachedTable> data;
};

// What the names of one statement are bound against. A source's index in `sources` is its number
// everywhere else: in a bound column, in a tuple's slots and in RowContext::rows, so the order
// must not change after binding.
struct Scope {
  std::vector<Source> sources;
  // Unknown names are gathered and not raised at once, so that CheckParameters can report them all
  // with their number.
  std::vector<std::string> unknown;     // names taken as parameters
  // These point into the statement's expression tree, which must outlive the scope and must not be
  // rebuilt while it is in use.
  std::vector<const Expr*> aggregates;  // in slot order
  bool allow_aggregates = false;
};

int FindColumn(const TableDef& def, const std::string& name) {
  for (size_t c = 0; c < def.columns.size(); ++c)
    if (SameName(def.columns[c].name, name)) return static_cast<int>(c);
  return -1;
}

// Resolves names by writing source, column and aggregate slot numbers into the tree. A name that
// fits nothing leaves its node unbound and is noted in scope.unknown, so CheckParameters has to
// run before anything is evaluated.
void Bind(Expr& e, Scope& scope) {
  if (e.kind == Expr::Kind::kColumn) {
    int found_source = -1, found_column = -1;
    // The search goes on after the first hit, because a second source with the same column makes
    // the name ambiguous. A qualifier limits the search to the sources with that alias.
    for (size_t s = 0; s < scope.sources.size(); ++s) {
      const Source& src = scope.sources[s];
      if (!e.qualifier.empty() && !SameName(src.alias, e.qualifier)) continue;
      const int c = FindColumn(src.data->data.def, e.name);
      if (c < 0) continue;
      if (found_source >= 0) Raise(Dao::kAmbiguous, {e.name});
      found_source = static_cast<int>(s);
      found_column = c;
    }
    if (found_source < 0) {
      const std::string full = e.qualifier.empty() ? e.name : e.qualifier + "." + e.name;
      bool seen = false;
      // Each name counts once however often it is used: "a = x OR b = x" with x unknown asks for
      // one parameter, not two.
      for (const std::string& u : scope.unknown) seen |= SameName(u, full);
      if (!seen) scope.unknown.push_back(full);
      return;
    }
    e.source = found_source;
    e.column = found_column;
    return;
  }
  if (e.kind == Expr::Kind::kFunction && IsAggregateName(e.name)) {
    if (!scope.allow_aggregates) Raise(Dao::kAggregateNotAllowed, {"WHERE clause", e.name});
    if (e.star && e.name != "COUNT") Raise(Dao::kSyntax, {"Syntax error", e.name + "(*)"});
    if (!e.star && e.args.size() != 1)
      Raise(Dao::kSyntax, {"Wrong number of arguments used with function", e.name});
    // Switched off while the arguments are bound, so Sum(Max(a)) raises in the nested call, and
    // switched on again for the expressions that follow.
    scope.allow_aggregates = false;  // no aggregates inside aggregates
    for (ExprPtr& a : e.args) Bind(*a, scope);
    scope.allow_aggregates = true;
    // The slot number is the aggregate's place in scope.aggregates. Aggregate() returns its values
    // in that same order, so in "Sum(a), Max(b)" the slots are 0 and 1.
    e.aggregate = static_cast<int>(scope.aggregates.size());
    scope.aggregates.push_back(&e);
    return;
  }
  for (ExprPtr& a : e.args) Bind(*a, scope);
}

// Raises if binding left any name unresolved. Unknown names p and q give the count 2 and the
// detail "unknown names: p, q".
void CheckParameters(const Scope& scope) {
  if (!scope.unknown.empty()) {
    std::string names;
    for (const std::string& u : scope.unknown) names += (names.empty() ? "" : ", ") + u;
    Raise(Dao::kTooFewParameters, {std::to_string(scope.unknown.size())}, "unknown names: " + names);
  }
}

// Takes the tables of FROM depth first, left before right. Executor::Walk numbers the leaves in
// the same order and relies on getting the same numbers, so the two must be changed together.
void CollectSources(FromNode& node, Snapshots& snapshots, Scope& scope) {
  if (node.kind == FromNode::Kind::kTable) {
    Source s;
    s.data = snapshots.Table(node.table);
    s.table = s.data->data.def.name;
    // With an alias given, only the alias can qualify a column. A table joined to itself needs
    // one, as two equal aliases raise below.
    s.alias = node.alias.empty() ? node.table : node.alias;
    for (const Source& other : scope.sources)
      if (SameName(other.alias, s.alias)) Raise(Dao::kTableTwice, {s.alias});
    scope.sources.push_back(std::move(s));
    return;
  }
  CollectSources(*node.left, snapshots, scope);
  CollectSources(*node.right, snapshots, scope);
}

// Binds the ON conditions of the whole FROM tree. Every source has to be collected first, because
// a name is resolved, and tested for ambiguity, against all of them.
void BindJoins(FromNode& node, Scope& scope) {
  if (node.kind != FromNode::Kind::kJoin) return;
  BindJoins(*node.left, scope);
  BindJoins(*node.right, scope);
  if (node.on) Bind(*node.on, scope);
}

// Tells whether a bound expression can be computed from the given sources alone. An expression
// without columns passes for any set of sources.
bool UsesOnly(const Expr& e, const std::vector<int>& sources) {
  if (e.kind == Expr::Kind::kColumn)
    return std::find(sources.begin(), sources.end(), e.source) != sources.end();
  for (const ExprPtr& a : e.args)
    if (!UsesOnly(*a, sources)) return false;
  return true;
}

// False marks an expression that can be evaluated with an empty RowContext. Aggregates count as
// columns here because they too need values supplied from outside.
bool HasColumns(const Expr& e) {
  if (e.kind == Expr::Kind::kColumn || e.aggregate >= 0) return true;
  for (const ExprPtr& a : e.args)
    if (HasColumns(*a)) return true;
  return false;
}

// Splits a condition at its top-level ANDs: "a = 1 AND (b = 2 OR c = 3)" gives two parts. A row
// must satisfy each part, so any single part may be used by itself to rule rows out.
void Conjuncts(Expr* e, std::vector<Expr*>* out) {
  if (e->kind == Expr::Kind::kBinary && e->op == Op::kAnd) {
    Conjuncts(e->args[0].get(), out);
    Conjuncts(e->args[1].get(), out);
  } else {
    out->push_back(e);
  }
}

// ---- Joins ----------------------------------------------------------------------------------

constexpr uint32_t kNone = UINT32_MAX;
// The most row positions one join may hold (256 MiB of them): past it the statement fails with
// 3035 rather than exhausting the memory.
constexpr size_t kMaxJoinCells = size_t{1} << 26;

// A relation in the making: tuples of row positions, one slot per source of the statement.
struct Rel {
  // The sources joined so far. Slots of other sources hold kNone: with three sources, a join of 0
  // and 2 has tuples such as (5, kNone, 7).
  std::vector<int> sources;
  std::vector<uint32_t> cells;  // width = total sources
  size_t size(size_t width) const { return cells.size() / width; }
};

// Turns the bound FROM and WHERE into tuples of row positions. Narrow must be called before Walk,
// even without a WHERE, since it sizes the lists that Walk and Join read. Narrowing only rules
// rows out early; the caller still has to test the full WHERE.
class Executor {
 public:
  explicit Executor(Scope& scope) : scope_(scope), width_(scope.sources.size()) {}

  // Candidate rows of each source, narrowed by "column = constant" conjuncts of WHERE.
  void Narrow(Expr* where) {
    candidates_.assign(width_, {});
    narrowed_.assign(width_, false);
    if (!where) return;
    std::vector<Expr*> parts;
    Conjuncts(where, &parts);
    // Equalities between columns of two different sources are set aside for Join, which can use
    // them as keys.
    for (Expr* p : parts)
      if (p->kind == Expr::Kind::kBinary && p->op == Op::kEq && p->args[0]->kind == Expr::Kind::kColumn &&
          p->args[1]->kind == Expr::Kind::kColumn && p->args[0]->source != p->args[1]->source)
        where_keys_.push_back(p);
    for (Expr* p : parts) {
      // The constants the column may equal: one for "=", the whole list for IN.
      std::vector<Expr*> values;
      const Expr* column = nullptr;
      if (p->kind == Expr::Kind::kBinary && p->op == Op::kEq) {
        Expr* a = p->args[0].get();
        Expr* b = p->args[1].get();
        // The constant may stand on either side, so "5 = x" is handled as "x = 5". If neither side
        // is a column, or the other side depends on a row, the conjunct cannot narrow.
        if (a->kind != Expr::Kind::kColumn) std::swap(a, b);
        if (a->kind != Expr::Kind::kColumn || HasColumns(*b)) continue;
        column = a;
        values.push_back(b);
      } else if (p->kind == Expr::Kind::kIn && !p->negated && p->args[0]->kind == Expr::Kind::kColumn) {
        bool constant = true;
        // A single list entry that depends on a row spoils the whole IN: its matches cannot be
        // looked up beforehand, and leaving it out would lose rows.
        for (size_t i = 1; i < p->args.size(); ++i) constant &= !HasColumns(*p->args[i]);
        if (!constant) continue;
        column = p->args[0].get();
        for (size_t i = 1; i < p->args.size(); ++i) values.push_back(p->args[i].get());
      } else {
        NarrowRange(p);
        continue;
      }
      Source& src = scope_.sources[static_cast<size_t>(column->source)];
      const jet::Type type = src.data->data.def.columns[static_cast<size_t>(column->column)].type;
      const bool text_column = type == jet::Type::kText || type == jet::Type::kMemo;
      std::vector<uint32_t> rows;
      bool usable = true;
      for (Expr* ve : values) {
        const Value v = Evaluate(*ve, RowContext{});
        // Null equals nothing and adds no rows. "x = Null" therefore restricts the source to no
        // rows at all, while in IN (3, Null) only the 3 counts.
        if (v.is_null()) continue;
        // A mismatch of kinds is left to the full criterion, which reports it.
        if (text_column != v.is_text() || v.kind() == Value::Kind::kBinary) {
          usable = false;
          break;
        }
        if (const auto* hit = src.data->Lookup(column->column, v))
          rows.insert(rows.end(), hit->begin(), hit->end());
      }
      // No restriction is recorded, so the rows stay and the later evaluation of WHERE decides
      // about them.
      if (!usable) continue;
      // Lookups for several values come back one list after another, and IN (3, 3) finds the same
      // rows twice. Restrict needs ascending positions without repeats, or a row would appear
      // twice in the result.
      std::sort(rows.begin(), rows.end());
      rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
      Restrict(static_cast<size_t>(column->source), std::move(rows));
    }
  }

  // "column < constant" and its kin, and BETWEEN, through the column's sorted order.
  void NarrowRange(Expr* p) {
    const Expr* column = nullptr;
    Value lo, hi;
    // Inclusive by default, as BETWEEN takes in both of its ends; the four comparisons below set
    // the one side they use.
    bool lo_in = true, hi_in = true;
    if (p->kind == Expr::Kind::kBinary &&
        (p->op == Op::kLt || p->op == Op::kLe || p->op == Op::kGt || p->op == Op::kGe)) {
      Expr* a = p->args[0].get();
      Expr* b = p->args[1].get();
      Op op = p->op;
      if (a->kind != Expr::Kind::kColumn) {
        std::swap(a, b);
        // Swapping the sides mirrors the operator: "5 < x" becomes "x > 5", which gives an
        // exclusive lower bound of 5.
        op = op == Op::kLt ? Op::kGt : op == Op::kLe ? Op::kGe : op == Op::kGt ? Op::kLt : Op::kLe;
      }
      if (a->kind != Expr::Kind::kColumn || HasColumns(*b)) return;
      column = a;
      const Value v = Evaluate(*b, RowContext{});
      // A Null bound must not reach Range, which would read it as an open end and not as "no
      // match". The full WHERE turns such rows away.
      if (v.is_null()) return;
      if (op == Op::kLt || op == Op::kLe) {
        hi = v;
        hi_in = op == Op::kLe;
      } else {
        lo = v;
        lo_in = op == Op::kGe;
      }
    } else if (p->kind == Expr::Kind::kBetween && !p->negated && p->args[0]->kind == Expr::Kind::kColumn &&
               !HasColumns(*p->args[1]) && !HasColumns(*p->args[2])) {
      column = p->args[0].get();
      lo = Evaluate(*p->args[1], RowContext{});
      hi = Evaluate(*p->args[2], RowContext{});
      if (lo.is_null() || hi.is_null()) return;
    } else {
      return;
    }
    Source& src = scope_.sources[static_cast<size_t>(column->source)];
    const jet::Type type = src.data->data.def.columns[static_cast<size_t>(column->column)].type;
    const bool text_column = type == jet::Type::kText || type == jet::Type::kMemo;
    for (const Value* v : {&lo, &hi})  // a mismatch of kinds is left to the full criterion
      if (!v->is_null() && (text_column != v->is_text() || v->kind() == Value::Kind::kBinary)) return;
    // Columns of these types are not narrowed by range; their rows stay candidates until WHERE is
    // evaluated.
    if (type == jet::Type::kBinary || type == jet::Type::kOle || type == jet::Type::kGuid) return;
    Restrict(static_cast<size_t>(column->source), src.data->Range(column->column, lo, lo_in, hi, hi_in));
  }

  // Adds one more restriction on source s. Conjuncts must all hold, so lists are intersected: 1,
  // 4, 6 followed by 4, 6, 9 leaves 4, 6. Both lists must be ascending.
  void Restrict(size_t s, std::vector<uint32_t> rows) {
    if (narrowed_[s]) {
      // The result goes into a vector of its own, because set_intersection must not write over its
      // inputs.
      std::vector<uint32_t> both;
      std::set_intersection(candidates_[s].begin(), candidates_[s].end(), rows.begin(), rows.end(),
                            std::back_inserter(both));
      candidates_[s] = std::move(both);
    } else {
      candidates_[s] = std::move(rows);
      // The flag sets "narrowed to nothing" apart from "not narrowed": an empty candidate list
      // alone would be ambiguous.
      narrowed_[s] = true;
    }
  }

  // Builds the tuples of a FROM subtree from the bottom up. `next` hands out source numbers and
  // must start at 0 for the whole tree.
  Rel Walk(const FromNode& node, int* next) {
    if (node.kind == FromNode::Kind::kTable) {
      const int s = (*next)++;
      Rel r;
      r.sources.push_back(s);
      const size_t n = narrowed_[static_cast<size_t>(s)]
                           ? candidates_[static_cast<size_t>(s)].size()
                           : scope_.sources[static_cast<size_t>(s)].data->data.rows.size();
      // Every tuple has the full width from the start, with only this source's slot filled, so
      // joining means copying slots and needs no renumbering.
      r.cells.assign(n * width_, kNone);
      for (size_t i = 0; i < n; ++i)
        r.cells[i * width_ + static_cast<size_t>(s)] = narrowed_[static_cast<size_t>(s)]
                                                           ? candidates_[static_cast<size_t>(s)][i]
                                                           : static_cast<uint32_t>(i);
      return r;
    }
    // Left must be walked before right, as in CollectSources, or the source numbers would be
    // exchanged.
    Rel left = Walk(*node.left, next);
    Rel right = Walk(*node.right, next);
    // A RIGHT JOIN is a LEFT JOIN with its sides exchanged. Slots are addressed by source number,
    // so the exchange does not disturb the columns.
    if (node.join == FromNode::Join::kRight) return Join(right, left, node.on.get(), true);
    return Join(left, right, node.on.get(), node.join == FromNode::Join::kLeft);
  }

  // Points rows[s] at the values of each source's row in the tuple, or at null where the tuple has
  // none. The caller provides `rows` with one entry per source, and the pointers hold only while
  // the snapshots' rows stay put.
  void Load(const uint32_t* tuple, std::vector<const Value*>* rows) const {
    for (size_t s = 0; s < width_; ++s)
      (*rows)[s] = tuple[s] == kNone ? nullptr : scope_.sources[s].data->data.rows[tuple[s]].data();
  }

  size_t width() const { return width_; }

 private:
  // `preserve_left`: rows of `a` without a partner stay, with `b`'s columns Null.
  Rel Join(Rel& a, Rel& b, const Expr* on, bool preserve_left) {
    Rel out;
    out.sources = a.sources;
    out.sources.insert(out.sources.end(), b.sources.begin(), b.sources.end());
    // Find "a.x = b.y" among the conjuncts.
    const Expr* key_a = nullptr;
    const Expr* key_b = nullptr;
    std::vector<Expr*> parts;
    // The cast only lets Conjuncts collect its pointers; the condition itself is not changed here.
    if (on) Conjuncts(const_cast<Expr*>(on), &parts);
    const Expr* key_part = nullptr;
    // An equality of WHERE between the two sides keys a join that keeps no unmatched rows as
    // well as one of ON: what it drops here, WHERE would drop later (a comma join is then no
    // cross product).
    std::vector<Expr*> candidates = parts;
    // An outer join may not borrow a key from WHERE. A pair that meets ON but fails WHERE would
    // then count as unmatched and bring in a row padded with Null that the join should not
    // produce.
    if (!preserve_left) candidates.insert(candidates.end(), where_keys_.begin(), where_keys_.end());
    for (const Expr* p : candidates) {
      if (p->kind != Expr::Kind::kBinary || p->op != Op::kEq) continue;
      const Expr* x = p->args[0].get();
      const Expr* y = p->args[1].get();
      if (x->kind != Expr::Kind::kColumn || y->kind != Expr::Kind::kColumn) continue;
      // One column has to come from each side, in either order; the first equality that fits
      // becomes the key. Equalities within one side, or with a source not yet joined, are passed
      // over.
      if (UsesOnly(*x, a.sources) && UsesOnly(*y, b.sources)) {
        key_a = x, key_b = y;
      } else if (UsesOnly(*y, a.sources) && UsesOnly(*x, b.sources)) {
        key_a = y, key_b = x;
      } else {
        continue;
      }
      key_part = p;
      break;
    }
    // When ON consists of nothing but the key, a key hit already proves it and emit can skip the
    // evaluation. With a key taken from WHERE this is false, and ON is still tested.
    const bool only_key = parts.size() == 1 && key_part == parts[0];
    std::vector<const Value*> rows(width_);
    // Appends the pair of tuples and returns whether it belongs to the join; a null `tb` adds the
    // a-side alone. The tuple is written first and then tested in place, and it is cut off again
    // if ON is not true.
    auto emit = [&](const uint32_t* ta, const uint32_t* tb) {
      const size_t at = out.cells.size();
      // The limit is in cells, so the permitted number of rows falls with the number of sources:
      // 67,108,864 cells allow 33,554,432 rows for two sources.
      if (at + width_ > kMaxJoinCells)
        Raise(Dao::kDiskFull, {},
              "the join holds more than " + std::to_string(kMaxJoinCells / width_) +
                  " rows: narrow it with a join condition or WHERE");
      out.cells.insert(out.cells.end(), ta, ta + width_);
      // Only b's own slots are copied; its other slots hold kNone and would wipe out those just
      // taken from a.
      if (tb)
        for (int s : b.sources) out.cells[at + static_cast<size_t>(s)] = tb[s];
      // An unmatched row must stay although ON is not true for it, and a join without ON takes
      // every pair.
      if (!tb || only_key || !on) return true;
      Load(out.cells.data() + at, &rows);
      if (IsTrue(Evaluate(*on, RowContext{rows.data(), nullptr}))) return true;
      out.cells.resize(at);
      return false;
    };
    const size_t na = a.size(width_), nb = b.size(width_);
    if (!key_a) {  // nested loops
      for (size_t i = 0; i < na; ++i) {
        bool matched = false;
        // Every pair is visited, as `|=` does not stop at the first match; a row may have many
        // partners.
        for (size_t j = 0; j < nb; ++j) matched |= emit(&a.cells[i * width_], &b.cells[j * width_]);
        if (!matched && preserve_left) emit(&a.cells[i * width_], nullptr);
      }
      return out;
    }
    // Walk one side and probe the other by its key. Probing a whole base table goes through its
    // cached key map; anything else needs a map built for this join. So the walk takes the side
    // whose walking plus the other's map costs least — the smaller side when both or neither are
    // whole tables — and always the preserved side of an outer join.
    auto whole = [&](const Rel& r, const Expr* key) {
      // In a single source that is not narrowed, tuple j is row j, so the positions in the table's
      // cached map can be used directly. A narrowed source would get hits outside its candidates
      // from that map.
      return r.sources.size() == 1 && !narrowed_[static_cast<size_t>(key->source)];
    };
    // For example, 1,000 narrowed rows in a against a whole table b of 50,000: walking a costs
    // 1,000, since b's cached map serves, while walking b costs 50,000 plus 1,000 for a new map.
    // So a is walked.
    const size_t cost_walk_a = na + (whole(b, key_b) ? 0 : nb);
    const size_t cost_walk_b = nb + (whole(a, key_a) ? 0 : na);
    const bool walk_a = preserve_left || cost_walk_a <= cost_walk_b;
    Rel& walk = walk_a ? a : b;
    Rel& probe = walk_a ? b : a;
    const Expr* walk_key = walk_a ? key_a : key_b;
    const Expr* probe_key = walk_a ? key_b : key_a;
    const size_t nw = walk.size(width_), np = probe.size(width_);
    const size_t ps = static_cast<size_t>(probe_key->source);
    Source& psrc = scope_.sources[ps];
    const bool whole_table = whole(probe, probe_key);
    // This map holds tuple numbers within `probe`, whereas the cached map of a whole table holds
    // row positions. The loop over the hits has to tell the two apart.
    KeyIndex temp;
    if (!whole_table) {
      temp.Reserve(np);
      for (uint32_t j = 0; j < np; ++j)
        temp.Add(psrc.data->data.rows[probe.cells[j * width_ + ps]][static_cast<size_t>(probe_key->column)],
                 j);
    }
    const size_t ws = static_cast<size_t>(walk_key->source);
    Source& wsrc = scope_.sources[ws];
    const jet::Type wt = wsrc.data->data.def.columns[static_cast<size_t>(walk_key->column)].type;
    const jet::Type pt = psrc.data->data.def.columns[static_cast<size_t>(probe_key->column)].type;
    const bool wtext = wt == jet::Type::kText || wt == jet::Type::kMemo;
    const bool ptext = pt == jet::Type::kText || pt == jet::Type::kMemo;
    // Decided once from the column types, so a text column joined to a number column raises even
    // when no rows would have met.
    if (wtext != ptext) Raise(Dao::kTypeMismatch);
    // A reusable tuple for hits in a whole table: slot `ps` is overwritten for each hit and the
    // others stay kNone.
    std::vector<uint32_t> one(width_, kNone);
    out.cells.reserve(std::max(nw, np) * width_);
    // The output follows the order of the walked side, so without ORDER BY the choice made above
    // also decides the order of the rows.
    for (size_t i = 0; i < nw; ++i) {
      const uint32_t* tw = &walk.cells[i * width_];
      bool matched = false;
      const Value& v = wsrc.data->data.rows[tw[ws]][static_cast<size_t>(walk_key->column)];
      const std::vector<uint32_t>* hits =
          whole_table ? psrc.data->Lookup(probe_key->column, v) : temp.Find(v);
      if (hits) {
        for (uint32_t j : *hits) {
          if (whole_table) {
            one[ps] = j;
            // emit expects the a-side first whichever side is being walked; the order decides
            // whose slots are copied over the other's.
            matched |= walk_a ? emit(tw, one.data()) : emit(one.data(), tw);
          } else {
            const uint32_t* tp = &probe.cells[j * width_];
            matched |= walk_a ? emit(tw, tp) : emit(tp, tw);
          }
        }
      }
      if (!matched && preserve_left) emit(tw, nullptr);
    }
    return out;
  }

  Scope& scope_;
  size_t width_;
  std::vector<std::vector<uint32_t>> candidates_;
  std::vector<bool> narrowed_;
  std::vector<Expr*> where_keys_;  // "a.x = b.y" conjuncts of WHERE
};

// Aggregates of one group.
std::vector<Value> Aggregate(const Scope& scope, const std::vector<const uint32_t*>& tuples,
                             const Executor& ex) {
  // Filled in the order of scope.aggregates, so that the position of each value is the slot stored
  // in its expression.
  std::vector<Value> out;
  std::vector<const Value*> rows(ex.width());
  for (const Expr* agg : scope.aggregates) {
    const std::string& f = agg->name;
    int64_t count = 0;
    double sum = 0;
    bool all_int = true;
    // Whole numbers are also summed as integers, because a double cannot hold every integer above
    // 2^53 exactly.
    int64_t isum = 0;
    // A sum over Decimals (with whole numbers and Currency beside them) stays exact.
    bool any_decimal = false, all_exact = true;
    jet::Decimal dsum;
    Value best;
    for (const uint32_t* t : tuples) {
      // Count(*) counts tuples without evaluating anything, so rows full of Null count as well.
      if (agg->star) {
        ++count;
        continue;
      }
      ex.Load(t, &rows);
      const Value v = Evaluate(*agg->args[0], RowContext{rows.data(), nullptr});
      if (f == "FIRST" && count == 0) best = v;
      if (f == "LAST") best = v;
      if (v.is_null()) {
        ++count;
        count -= 1;  // Null counts for First/Last only
        continue;
      }
      ++count;
      if (f == "SUM" || f == "AVG") {
        // Text is added as the number it spells, and text that is no number raises 3464. One text
        // value makes the result a Double, since it rules out both exact sums.
        if (v.is_text()) {
          double d;
          if (!Value::ParseNumber(v.text(), &d)) TypeMismatch();
          sum += d;
          all_int = false;
          all_exact = false;
        } else {
          sum += v.AsDouble();
          if (v.kind() == Value::Kind::kInt || v.kind() == Value::Kind::kBool)
            isum += v.AsInt();
          else
            all_int = false;
          const Value::Kind k = v.kind();
          any_decimal = any_decimal || k == Value::Kind::kDecimal;
          if (all_exact && (k == Value::Kind::kDecimal || k == Value::Kind::kCurrency ||
                            k == Value::Kind::kInt || k == Value::Kind::kBool)) {
            const jet::Decimal d = k == Value::Kind::kDecimal    ? v.decimal()
                                   : k == Value::Kind::kCurrency ? decimal::FromCurrency(v.AsCurrency())
                                                                 : decimal::FromInt(v.AsInt());
            // An addition that the Decimal type cannot hold turns all_exact off for good, and the
            // sum falls back to the double kept alongside. Decimal 1.10 plus Currency 2.25 stays
            // exact at 3.35.
            all_exact = decimal::Add(dsum, d, &dsum);
          } else {
            all_exact = false;
          }
        }
      } else if (f == "MIN" || f == "MAX") {
        // `best` is Null until the first value arrives. Strict comparison keeps the earlier of two
        // values that compare equal.
        if (best.is_null() || (f == "MIN" ? CompareValues(v, best) < 0 : CompareValues(v, best) > 0))
          best = v;
      }
    }
    // With no non-null values Count gives 0, while Sum, Avg, Min and Max give Null. Sum picks its
    // type from what it met: whole numbers first, then exact Decimal, then Double; a sum of
    // Currency alone comes out as Double.
    if (f == "COUNT")
      out.push_back(Value::Int(count));
    else if (f == "SUM")
      out.push_back(count == 0                 ? Value()
                    : all_int                  ? Value::Int(isum)
                    : any_decimal && all_exact ? Value::Decimal(dsum)
                                               : Value::Double(sum));
    else if (f == "AVG")
      out.push_back(count == 0 ? Value() : Value::Double(sum / static_cast<double>(count)));
    else
      out.push_back(best);
  }
  return out;
}

// Gives a computed column a type from one of its values. Text and Null both end up as kText.
jet::Type TypeOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return jet::Type::kBoolean;
    case Value::Kind::kInt:
      return jet::Type::kLong;
    case Value::Kind::kDouble:
      return jet::Type::kDouble;
    case Value::Kind::kCurrency:
      return jet::Type::kCurrency;
    case Value::Kind::kDecimal:
      return jet::Type::kNumeric;
    case Value::Kind::kDate:
      return jet::Type::kDate;
    case Value::Kind::kBinary:
      return jet::Type::kBinary;
    default:
      return jet::Type::kText;
  }
}

}  // namespace

// ---- SELECT ---------------------------------------------------------------------------------

ResultSet RunSelect(Snapshots& snapshots, Select& sel) {
  Scope scope;
  if (!sel.from) Raise(Dao::kNoInputTable);
  ReadScope consistent(snapshots.storage());  // all tables of the statement from one state
  CollectSources(*sel.from, snapshots, scope);
  // All snapshots are in hand by now and the rest of the statement reads nothing but them, so the
  // storage need not be held any longer.
  consistent.Release();
  BindJoins(*sel.from, scope);
  if (sel.where) Bind(*sel.where, scope);
  // ON and WHERE are bound before this point because they are tested row by row, when no group and
  // so no aggregate value exists yet.
  scope.allow_aggregates = true;
  for (SelectItem& item : sel.items) {
    if (item.expr)
      Bind(*item.expr, scope);
    else if (!item.star_table.empty()) {
      // A table name before ".*" that matches no source is reported like any other unknown name. A
      // plain "*" has no table name and needs no check.
      bool found = false;
      for (const Source& s : scope.sources) found |= SameName(s.alias, item.star_table);
      if (!found) scope.unknown.push_back(item.star_table + ".*");
    }
  }
  for (ExprPtr& g : sel.group_by) Bind(*g, scope);
  if (sel.having) Bind(*sel.having, scope);
  for (OrderItem& o : sel.order_by) Bind(*o.expr, scope);
  // The last step before anything is evaluated: from here on every column in the tree has a source
  // and a column number.
  CheckParameters(scope);

  Executor ex(scope);
  const size_t width = ex.width();
  ex.Narrow(sel.where.get());
  int next = 0;
  Rel rel = ex.Walk(*sel.from, &next);

  // Filter.
  std::vector<const Value*> rows(width);
  // These point into rel.cells, so `rel` must not be changed or go out of scope while the tuples,
  // or the output rows that carry them, are in use.
  std::vector<const uint32_t*> tuples;
  const size_t n = rel.size(width);
  tuples.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t* t = &rel.cells[i * width];
    // The whole WHERE is tested even for narrowed rows, because narrowing handles just some forms
    // of condition and leaves mismatched kinds for this test to report.
    if (sel.where) {
      ex.Load(t, &rows);
      if (!IsTrue(Evaluate(*sel.where, RowContext{rows.data(), nullptr}))) continue;
    }
    tuples.push_back(t);
  }

  ResultSet result;
  for (const Source& s : scope.sources) result.sources.push_back(s.table);

  // Output columns.
  struct Out {
    const Expr* expr = nullptr;
    int source = -1, column = -1;
  };
  std::vector<Out> outs;
  int expr_number = 1000;
  for (const SelectItem& item : sel.items) {
    if (!item.expr) {
      // Expands "*" over the sources in FROM order, and "t.*" over the one whose alias is t.
      for (size_t s = 0; s < scope.sources.size(); ++s) {
        if (!item.star_table.empty() && !SameName(scope.sources[s].alias, item.star_table)) continue;
        const TableDef& def = scope.sources[s].data->data.def;
        for (size_t c = 0; c < def.columns.size(); ++c) {
          ResultColumn rc;
          rc.name = def.columns[c].name;
          rc.type = def.columns[c].type;
          rc.size = def.columns[c].size;
          rc.required = def.columns[c].required;
          rc.source = static_cast<int>(s);
          rc.column = static_cast<int>(c);
          result.columns.push_back(rc);
          outs.push_back({nullptr, static_cast<int>(s), static_cast<int>(c)});
        }
      }
      continue;
    }
    ResultColumn rc;
    if (item.expr->kind == Expr::Kind::kColumn) {
      const ColumnInfo& col = scope.sources[static_cast<size_t>(item.expr->source)]
                                  .data->data.def.columns[static_cast<size_t>(item.expr->column)];
      rc.name = col.name;
      rc.type = col.type;
      rc.size = col.size;
      rc.required = col.required;
      rc.source = item.expr->source;
      rc.column = item.expr->column;
    } else {
      // The number is used up even if an alias then replaces the name: "a+1 AS x, a+2" gives the
      // columns x and Expr1001.
      rc.name = "Expr" + std::to_string(expr_number++);
    }
    if (!item.alias.empty()) rc.name = item.alias;
    result.columns.push_back(rc);
    outs.push_back({item.expr.get(), -1, -1});
  }
  // Equal names from different tables become "Table.Field".
  std::vector<bool> dup(result.columns.size(), false);
  for (size_t i = 0; i < result.columns.size(); ++i)
    for (size_t j = 0; j < result.columns.size(); ++j)
      dup[i] = dup[i] || (i != j && SameName(result.columns[i].name, result.columns[j].name) &&
                          result.columns[j].source >= 0 && result.columns[i].source >= 0 &&
                          result.columns[i].source != result.columns[j].source);
  for (size_t i = 0; i < result.columns.size(); ++i)
    if (dup[i])
      result.columns[i].name =
          scope.sources[static_cast<size_t>(result.columns[i].source)].alias + "." + result.columns[i].name;

  // Groups: one per distinct GROUP BY key, or one for the whole set when aggregates are used.
  const bool grouped = !sel.group_by.empty() || !scope.aggregates.empty() || sel.having;
  std::vector<std::vector<const uint32_t*>> groups;
  if (grouped) {
    // Without GROUP BY there is one group even when no row matched, so "SELECT Count(*)" still
    // returns a row holding 0. With GROUP BY, no rows means no groups.
    if (sel.group_by.empty()) {
      groups.push_back(tuples);
    } else {
      std::map<std::string, size_t> index;
      for (const uint32_t* t : tuples) {
        ex.Load(t, &rows);
        std::string key;
        for (const ExprPtr& g : sel.group_by) {
          const std::string k = OrderKey(Evaluate(*g, RowContext{rows.data(), nullptr}));
          key += k;
          key.push_back('\xff');
        }
        // emplace leaves an existing key alone, so the entry keeps the number of the group first
        // made for it. Rows stay in their arrival order within a group, which First and Last
        // depend on.
        auto [it, fresh] = index.emplace(key, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(t);
      }
      // Jet hands groups out in the order of their keys.
      std::vector<std::vector<const uint32_t*>> sorted;
      // The map iterates in key order while `groups` is in order of first appearance; this moves
      // one into the other.
      for (auto& [key, at] : index) sorted.push_back(std::move(groups[at]));
      groups = std::move(sorted);
    }
  }

  struct Row {
    std::vector<Value> values;
    // The row's own tuple, or the first tuple of its group. It is null only for the single group
    // of an empty set.
    const uint32_t* tuple;
    // Kept with the row because ORDER BY may contain aggregates and is evaluated after the
    // projection.
    std::vector<Value> aggregates;
  };
  std::vector<Row> out;
  // Builds one output row from a tuple and its group's aggregates. In a grouped query a plain
  // column takes its value from the group's first row.
  auto project = [&](const uint32_t* t, std::vector<Value> aggs) {
    Row r;
    r.tuple = t;
    r.aggregates = std::move(aggs);
    if (t)
      ex.Load(t, &rows);
    else
      std::fill(rows.begin(), rows.end(), nullptr);
    // The context points into r.aggregates, so it is made after the move above, when the values
    // are in their final place for this evaluation.
    const RowContext ctx{rows.data(), r.aggregates.data()};
    r.values.reserve(outs.size());
    for (const Out& o : outs) {
      if (o.expr)
        r.values.push_back(Evaluate(*o.expr, ctx));
      else
        r.values.push_back(rows[static_cast<size_t>(o.source)] ? rows[static_cast<size_t>(o.source)][o.column]
                                                               : Value());
    }
    out.push_back(std::move(r));
  };
  if (grouped) {
    for (const auto& g : groups) {
      std::vector<Value> aggs = Aggregate(scope, g, ex);
      if (sel.having) {  // HAVING tests the group: its first row and its aggregates
        if (!g.empty())
          ex.Load(g.front(), &rows);
        else
          std::fill(rows.begin(), rows.end(), nullptr);
        // Tested before `aggs` is moved into the projection, which needs the same values.
        if (!IsTrue(Evaluate(*sel.having, RowContext{rows.data(), aggs.data()}))) continue;
      }
      project(g.empty() ? nullptr : g.front(), std::move(aggs));
    }
  } else {
    out.reserve(tuples.size());
    for (const uint32_t* t : tuples) project(t, {});
  }

  // DISTINCT keeps the first of equal rows (and, as Jet's, hands them out sorted);
  // DISTINCTROW the first of each combination of the rows of the tables shown.
  if (sel.distinct == Select::Distinct::kDistinct) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      std::string key;
      for (const Value& v : out[i].values) {
        key += OrderKey(v);
        key.push_back('\0');
      }
      keys.emplace_back(std::move(key), i);
    }
    // Sorting brings equal keys together, and its stability puts the earliest row first among
    // them, which is the one kept.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Row> kept;
    // Neighbours are compared by their keys and not by their rows, since rows already kept have
    // been moved out of `out`.
    for (size_t i = 0; i < keys.size(); ++i)
      if (i == 0 || keys[i].first != keys[i - 1].first) kept.push_back(std::move(out[keys[i].second]));
    out = std::move(kept);
  } else if (sel.distinct == Select::Distinct::kDistinctRow && !grouped) {
    std::vector<bool> shown(width, false);
    for (const ResultColumn& c : result.columns)
      if (c.source >= 0) shown[static_cast<size_t>(c.source)] = true;
    std::set<std::vector<uint32_t>> seen;
    std::vector<Row> kept;
    for (Row& r : out) {
      std::vector<uint32_t> key;
      // Only tables with a column in the result count. If orders are joined to customers and just
      // customer columns are shown, each customer appears once however many orders they have.
      for (size_t s = 0; s < width; ++s)
        if (shown[s]) key.push_back(r.tuple[s]);
      if (seen.insert(std::move(key)).second) kept.push_back(std::move(r));
    }
    out = std::move(kept);
  }

  if (!sel.order_by.empty()) {
    // The keys are computed once per row, so that the sort compares finished strings instead of
    // evaluating expressions at each comparison.
    std::vector<std::vector<std::string>> keys(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].tuple)
        ex.Load(out[i].tuple, &rows);
      else
        std::fill(rows.begin(), rows.end(), nullptr);
      const RowContext ctx{rows.data(), out[i].aggregates.data()};
      for (const OrderItem& o : sel.order_by) keys[i].push_back(OrderKey(Evaluate(*o.expr, ctx)));
    }
    // Row numbers are sorted in place of the rows, because the keys are found by the original
    // number; the rows are moved once at the end.
    std::vector<size_t> order(out.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      for (size_t k = 0; k < sel.order_by.size(); ++k) {
        const int c = keys[x][k].compare(keys[y][k]);
        // The first key that differs decides, and DESC turns its sign around, which also puts Null
        // last. Rows equal in every key keep the order they had.
        if (c != 0) return sel.order_by[k].descending ? c > 0 : c < 0;
      }
      return false;
    });
    std::vector<Row> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(std::move(out[i]));
    out = std::move(sorted);
  }
  // Cuts after ordering, so TOP takes the first rows of the sorted result. A negative value means
  // no TOP, and a count beyond the number of rows changes nothing.
  if (sel.top >= 0 && static_cast<size_t>(sel.top) < out.size()) out.resize(static_cast<size_t>(sel.top));

  // Without groups and DISTINCT, each output row comes from exactly one tuple, so its values can
  // be traced back to stored rows.
  result.updatable = !grouped && sel.distinct != Select::Distinct::kDistinct;
  // Types of computed columns follow their first non-null value.
  for (size_t c = 0; c < outs.size(); ++c) {
    if (!outs[c].expr || outs[c].expr->kind == Expr::Kind::kColumn) continue;
    for (const Row& r : out)
      if (!r.values[c].is_null()) {
        result.columns[c].type = TypeOf(r.values[c]);
        break;
      }
  }
  result.rows.reserve(out.size());
  // A flat list with one id per source for each row: the id of source s in row r is at r * width +
  // s. The missing side of an outer join is entered as 0.
  if (result.updatable) result.row_ids.reserve(out.size() * width);
  for (Row& r : out) {
    if (result.updatable) {
      for (size_t s = 0; s < width; ++s)
        result.row_ids.push_back(r.tuple[s] != kNone ? scope.sources[s].data->data.ids[r.tuple[s]] : 0);
    }
    result.rows.push_back(std::move(r.values));
  }
  return result;
}

// ---- Criteria over a result -----------------------------------------------------------------

void BindToResult(Expr& e, const ResultSet& result) {
  if (e.kind == Expr::Kind::kColumn) {
    int found = -1;
    // The first fitting column wins and a repeated name is not an error, unlike in Bind.
    for (size_t c = 0; c < result.columns.size() && found < 0; ++c) {
      const ResultColumn& rc = result.columns[c];
      if (e.qualifier.empty()) {
        if (SameName(rc.name, e.name)) found = static_cast<int>(c);
      } else if (SameName(rc.name, e.qualifier + "." + e.name)) {
        found = static_cast<int>(c);
      } else if (rc.source >= 0 && SameName(result.sources[static_cast<size_t>(rc.source)], e.qualifier)) {
        // the column as its table names it
        if (SameName(rc.name, e.name) || SameName(rc.name, e.qualifier + "." + e.name))
          found = static_cast<int>(c);
      }
    }
    if (found < 0) {
      const std::string full = e.qualifier.empty() ? e.name : e.qualifier + "." + e.name;
      Raise(Dao::kUnknownField, {full});
    }
    // A row of the result counts as a single source, so evaluation expects rows[0] to point at its
    // values.
    e.source = 0;
    e.column = found;
    return;
  }
  if (e.kind == Expr::Kind::kFunction && IsAggregateName(e.name))
    Raise(Dao::kAggregateNotAllowed, {"expression", e.name});
  for (ExprPtr& a : e.args) BindToResult(*a, result);
}

// ---- Action statements ------------------------------------------------------------------------

namespace {

// Rows of one table that a WHERE selects, in stored order, with the table bound as source 0.
std::vector<uint32_t> Matching(Scope& scope, Expr* where) {
  Executor ex(scope);
  ex.Narrow(where);
  // Walk looks at nothing in a table leaf but its kind, and numbers it source 0, so the leaf needs
  // no name.
  FromNode leaf;
  int next = 0;
  Rel rel = ex.Walk(leaf, &next);
  std::vector<uint32_t> out;
  std::vector<const Value*> rows(1);
  auto& data = scope.sources[0].data->data;
  // With a single source a tuple is one cell wide, so the cells are themselves the row positions,
  // in ascending order.
  for (uint32_t pos : rel.cells) {
    if (where) {
      rows[0] = data.rows[pos].data();
      if (!IsTrue(Evaluate(*where, RowContext{rows.data(), nullptr}))) continue;
    }
    out.push_back(pos);
  }
  return out;
}

Scope OneTable(Snapshots& snapshots, const std::string& name) {
  Scope scope;
  Source s;
  s.data = snapshots.Table(name);
  s.table = s.data->data.def.name;
  // The alias is the name as the statement writes it, so qualified columns in SET and WHERE match
  // it.
  s.alias = name;
  scope.sources.push_back(std::move(s));
  return scope;
}

// Like FindColumn, but raises the error the caller chooses when there is no such column.
int Column(const TableDef& def, const std::string& name, Dao number) {
  const int c = FindColumn(def, name);
  if (c < 0) Raise(number);
  return c;
}

// Runs the `n` row changes of one statement as a whole: all of them land, or none.
template <typename F>
void AsOne(Snapshots& snapshots, size_t n, F&& apply) {
  // Grouping is needed only for two or more changes. `apply` runs even for none, where its loop
  // does nothing.
  if (n <= 1) {
    apply();
    return;
  }
  snapshots.storage()->BeginTrans();
  try {
    apply();
  } catch (...) {
    snapshots.storage()->Rollback();
    // The snapshots have already taken in the changes that were just rolled back, so they have to
    // be thrown away before the error goes on to the caller.
    snapshots.Forget();
    throw;
  }
  snapshots.storage()->CommitTrans();
}

[[noreturn]] void UnknownInsertField(const std::string& name) { Raise(Dao::kInsertUnknownField, {name}); }

}  // namespace

// Carries out one statement other than SELECT and returns the number of rows it changed, or 0 for
// statements that change the schema.
int64_t RunAction(Snapshots& snapshots, Statement& st) {
  switch (st.kind) {
    case Statement::Kind::kSelect:
      // Raise does not return, so control cannot fall into the next case.
      Raise(Dao::kSelectNotExecutable);
    case Statement::Kind::kUpdate: {
      write::RefuseCatalogWrite(st.table);
      Scope scope = OneTable(snapshots, st.table);
      std::vector<int> targets;
      for (Assignment& a : st.sets) {
        if (!a.qualifier.empty() && !SameName(a.qualifier, st.table)) {
          scope.unknown.push_back(a.qualifier + "." + a.column);
          continue;
        }
        const int c = FindColumn(scope.sources[0].data->data.def, a.column);
        if (c < 0) scope.unknown.push_back(a.column);
        if (c >= 0 && std::find(targets.begin(), targets.end(), c) != targets.end())
          Raise(Dao::kUpdateSyntax, {}, "column '" + a.column + "' is set twice");
        targets.push_back(c);
        Bind(*a.value, scope);
      }
      if (st.where) Bind(*st.where, scope);
      // Past this check targets[k] belongs to st.sets[k]: an assignment skipped above, or one
      // entered as -1, has left an unknown name and ends the statement here.
      CheckParameters(scope);
      auto table = scope.sources[0].data;
      const std::vector<uint32_t> hits = Matching(scope, st.where.get());
      // Every new value is computed from the old row before any row changes.
      std::vector<std::pair<RowId, std::vector<Value>>> changes;
      std::vector<const Value*> rows(1);
      for (uint32_t pos : hits) {
        const std::vector<Value>& old = table->data.rows[pos];
        rows[0] = old.data();
        std::vector<Value> row = old;
        for (size_t k = 0; k < st.sets.size(); ++k) {
          const ColumnInfo& col = table->data.def.columns[static_cast<size_t>(targets[k])];
          if (col.autonumber) Raise(Dao::kCantUpdate, {}, "column " + col.name);
          // Values are computed from the untouched old row, so "SET a = b, b = a" exchanges the
          // two: a = 1, b = 2 becomes a = 2, b = 1.
          row[static_cast<size_t>(targets[k])] = CoerceTo(
              Evaluate(*st.sets[k].value, RowContext{rows.data(), nullptr}), col.type, col.size, col.name);
        }
        // Changes are keyed by row id and carry full copies of the rows, so they do not depend on
        // the snapshot while it is being altered.
        changes.emplace_back(table->data.ids[pos], std::move(row));
      }
      const std::string name = table->data.def.name;
      table.reset();
      AsOne(snapshots, changes.size(), [&] {
        for (auto& [id, row] : changes) snapshots.Update(name, id, row);
      });
      return static_cast<int64_t>(changes.size());
    }
    case Statement::Kind::kDelete: {
      write::RefuseCatalogWrite(st.table);
      Scope scope = OneTable(snapshots, st.table);
      if (st.where) Bind(*st.where, scope);
      CheckParameters(scope);
      const std::vector<uint32_t> hits = Matching(scope, st.where.get());
      std::vector<RowId> ids;
      // Positions are turned into ids before the first delete, because Snapshots::Delete empties
      // the cache and positions shift.
      for (uint32_t pos : hits) ids.push_back(scope.sources[0].data->data.ids[pos]);
      const std::string name = scope.sources[0].data->data.def.name;
      scope.sources.clear();
      AsOne(snapshots, ids.size(), [&] {
        for (RowId id : ids) snapshots.Delete(name, id);
      });
      return static_cast<int64_t>(ids.size());
    }
    case Statement::Kind::kInsert: {
      write::RefuseCatalogWrite(st.table);
      auto table = snapshots.Table(st.table);
      // A copy, because the snapshot is let go on the next line while the definition is needed up
      // to the last insert.
      const TableDef def = table->data.def;
      table.reset();
      std::vector<int> targets;
      for (const std::string& c : st.columns) {
        const int pos = FindColumn(def, c);
        if (pos < 0) UnknownInsertField(c);
        if (std::find(targets.begin(), targets.end(), pos) != targets.end())
          Raise(Dao::kInsertSyntax, {}, "column '" + c + "' is named twice");
        targets.push_back(pos);
      }
      std::vector<std::vector<Value>> sources;
      if (st.select) {
        // The SELECT runs to its end before the first insert, so a table appended to itself does
        // not pick up its own new rows.
        ResultSet rs = RunSelect(snapshots, *st.select);
        if (targets.empty()) {  // by name, as Jet's append queries match them
          for (const ResultColumn& rc : rs.columns) {
            std::string name = rc.name;
            const size_t dot = name.rfind('.');
            int pos = FindColumn(def, name);
            // A clash of names may have turned ID into "Orders.ID"; the part after the last dot is
            // then tried.
            if (pos < 0 && dot != std::string::npos) pos = FindColumn(def, name.substr(dot + 1));
            if (pos < 0) UnknownInsertField(rc.name);
            targets.push_back(pos);
          }
        } else if (targets.size() != rs.columns.size()) {
          Raise(Dao::kValueCountMismatch);
        }
        sources = std::move(rs.rows);
      } else {
        // VALUES is bound against a scope without sources, so any column name in it is reported as
        // a missing parameter.
        Scope scope;
        for (ExprPtr& v : st.values) Bind(*v, scope);
        CheckParameters(scope);
        // Without a column list the values go to all columns in table order, and their number must
        // match.
        if (targets.empty())
          for (size_t c = 0; c < def.columns.size(); ++c) targets.push_back(static_cast<int>(c));
        if (targets.size() != st.values.size()) Raise(Dao::kValueCountMismatch);
        std::vector<Value> row;
        for (ExprPtr& v : st.values) row.push_back(Evaluate(*v, RowContext{}));
        sources.push_back(std::move(row));
      }
      AsOne(snapshots, sources.size(), [&] {
        for (const auto& src : sources) {
          // Columns the statement does not name start as Null and reach the storage that way.
          std::vector<Value> row(def.columns.size());
          for (size_t k = 0; k < targets.size(); ++k) {
            const ColumnInfo& col = def.columns[static_cast<size_t>(targets[k])];
            row[static_cast<size_t>(targets[k])] = CoerceTo(src[k], col.type, col.size, col.name);
          }
          snapshots.Insert(def.name, &row);
        }
      });
      return static_cast<int64_t>(sources.size());
    }
    case Statement::Kind::kCreateTable: {
      TableDef def;
      def.name = st.table;
      for (const ColumnDef& c : st.column_defs) {
        ColumnInfo col;
        col.name = c.name;
        col.type = c.type;
        col.size = c.size;
        col.required = c.not_null || c.primary_key;
        col.autonumber = c.autonumber;
        def.columns.push_back(col);
      }
      // Turns column names into positions in the new definition, so the columns have to be filled
      // in before a constraint is read.
      auto positions = [&](const std::vector<std::string>& names) {
        std::vector<int> out;
        for (const std::string& n : names) out.push_back(Column(def, n, Dao::kConstraintSyntax));
        return out;
      };
      for (size_t c = 0; c < st.column_defs.size(); ++c) {
        if (!st.column_defs[c].primary_key && !st.column_defs[c].unique) continue;
        IndexInfo ix;
        // A column marked both primary key and unique gets one index, the primary one. A unique
        // column Email gets "Index_Email".
        ix.name = st.column_defs[c].primary_key ? "PrimaryKey" : "Index_" + st.column_defs[c].name;
        ix.columns = {static_cast<int>(c)};
        ix.descending = {false};
        ix.primary = st.column_defs[c].primary_key;
        ix.unique = true;
        def.indexes.push_back(ix);
      }
      std::vector<RelationInfo> relations;
      for (const ConstraintDef& k : st.constraints) {
        IndexInfo ix;
        ix.columns = positions(k.columns);
        ix.descending.assign(ix.columns.size(), false);
        ix.name = k.name.empty()
                      ? (k.kind == ConstraintDef::Kind::kPrimaryKey ? "PrimaryKey" : "Index_" + k.columns[0])
                      : k.name;
        if (k.kind == ConstraintDef::Kind::kPrimaryKey) {
          ix.primary = ix.unique = true;
          // As with a column's own PRIMARY KEY, each column of the key becomes required.
          for (int c : ix.columns) def.columns[static_cast<size_t>(c)].required = true;
        } else if (k.kind == ConstraintDef::Kind::kUnique) {
          ix.unique = true;
        } else {
          RelationInfo r;
          r.name = ix.name;
          // `table` is the side referred to, and `foreign_table` is the new table that holds the
          // reference.
          r.table = k.ref_table;
          r.foreign_table = def.name;
          r.foreign_columns = k.columns;
          r.columns = k.ref_columns;
          r.cascade_update = k.cascade_update;
          r.cascade_delete = k.cascade_delete;
          relations.push_back(r);
          continue;  // the relationship makes the foreign key's own index, as Access does
        }
        def.indexes.push_back(ix);
      }
      // A reference without columns names the other table's primary key; a table may refer to
      // itself (a parent row in the same table), to a key it is making now.
      for (RelationInfo& r : relations) {
        if (!r.columns.empty()) continue;
        // `held` keeps the snapshot alive while `other` points into its definition.
        decltype(snapshots.Table(r.table)) held;
        const TableDef* other = &def;
        // The new table is not stored yet, so a reference to itself must be answered from the
        // definition being built.
        if (!SameName(r.table, def.name)) {
          held = snapshots.Table(r.table);
          other = &held->data.def;
        }
        for (const IndexInfo& ix : other->indexes)
          if (ix.primary)
            for (int c : ix.columns) r.columns.push_back(other->columns[static_cast<size_t>(c)].name);
      }
      for (const RelationInfo& r : relations)
        if (!SameName(r.table, def.name)) snapshots.Table(r.table);  // 3078 before anything is made
      // The table comes first because the relationships name it. If one of them fails, the handler
      // below takes the table away again.
      snapshots.storage()->CreateTable(def);
      try {
        for (const RelationInfo& r : relations) snapshots.storage()->CreateRelation(r);
      } catch (...) {
        try {
          snapshots.storage()->DropTable(def.name);  // a store that cannot drop keeps the table
        } catch (const Error&) {
        }
        snapshots.Forget();
        // This rethrows the error from CreateRelation; a failure to drop the table has been caught
        // above and does not replace it.
        throw;
      }
      snapshots.Forget();
      return 0;
    }
    case Statement::Kind::kCreateIndex: {
      auto table = snapshots.Table(st.table);
      IndexInfo ix;
      ix.name = st.index;
      for (const IndexColumn& c : st.index_columns) {
        const int pos = FindColumn(table->data.def, c.name);
        if (pos < 0) Raise(Dao::kItemNotFound, {}, "column " + c.name);
        ix.columns.push_back(pos);
        ix.descending.push_back(c.descending);
      }
      // A primary key index is unique whether or not the statement says so.
      ix.unique = st.unique || st.primary;
      ix.primary = st.primary;
      ix.ignore_nulls = st.ignore_null;
      const std::string name = table->data.def.name;
      table.reset();
      snapshots.storage()->CreateIndex(name, ix);
      // The cached definition does not list the new index, so the snapshots are dropped and read
      // anew.
      snapshots.Forget();
      return 0;
    }
    case Statement::Kind::kAlterColumn: {
      ColumnInfo col;
      col.name = st.column_defs[0].name;
      col.type = st.column_defs[0].type;
      col.size = st.column_defs[0].size;
      col.required = st.column_defs[0].not_null;
      col.autonumber = st.column_defs[0].autonumber;
      // Called for its check alone: a table that does not exist raises here, before the storage is
      // asked to change anything.
      snapshots.Table(st.table);
      snapshots.storage()->AlterColumn(st.table, col);
      snapshots.Forget();
      return 0;
    }
    case Statement::Kind::kDropTable:
      snapshots.Table(st.table);
      snapshots.storage()->DropTable(st.table);
      snapshots.Forget();
      return 0;
    case Statement::Kind::kDropIndex:
      snapshots.Table(st.table);
      snapshots.storage()->DropIndex(st.table, st.index);
      snapshots.Forget();
      return 0;
  }
  return 0;
}

}  // namespace jet::sql
