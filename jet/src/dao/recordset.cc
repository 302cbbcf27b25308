// Record sets: moves, finds, edits and fields.
#include <algorithm>

#include "dao/recordset_impl.h"
#include "jet/database.h"
#include "jet/status.h"
#include "read/text.h"
#include "sql/eval.h"
#include "sql/parser.h"

namespace jet {

namespace {

// Raises through a helper marked noreturn, so callers can end a branch with it and need no return
// value after it.
[[noreturn]] void NoCurrent() { Raise(Dao::kNoCurrentRecord); }
[[noreturn]] void NotFound(const std::string& what) { Raise(Dao::kItemNotFound, {}, what); }

}  // namespace

// ---- Fields -----------------------------------------------------------------------------------

const std::string& Field::Name() const { return owner_->column(index_).name; }
jet::Type Field::Type() const { return owner_->column(index_).type; }
// A text column reports its declared size and the listed types the bytes one value takes; a type
// outside the cases, such as memo, reports 0.
int Field::Size() const {
  const auto& c = owner_->column(index_);
  if (c.type == jet::Type::kText) return c.size;
  switch (c.type) {
    case jet::Type::kBoolean:
    case jet::Type::kByte:
      return 1;
    case jet::Type::kInteger:
      return 2;
    case jet::Type::kLong:
    case jet::Type::kSingle:
      return 4;
    case jet::Type::kCurrency:
    case jet::Type::kDouble:
    case jet::Type::kDate:
      return 8;
    case jet::Type::kGuid:
      return 16;
    default:
      return 0;
  }
}
const jet::Value& Field::Value() const { return owner_->ValueAt(index_); }
void Field::SetValue(jet::Value v) { owner_->SetValueAt(index_, std::move(v)); }

// ---- State -------------------------------------------------------------------------------------

RecordsetImpl::RecordsetImpl(Database* db, RecordsetType type, sql::ResultSet rs) : db_(db), type_(type) {
  // This has to run before rs is moved into Reset, while its columns can still be counted. Reset
  // leaves fields_ alone, so a Field reference handed out earlier outlives a Requery.
  for (size_t i = 0; i < rs.columns.size(); ++i) fields_.emplace_back(this, static_cast<int>(i));
  Reset(std::move(rs));
}

// Drops whatever was tied to the old rows: deletion marks, the edit buffer, the counters and the
// key maps. The parsed criteria stay, being bound to column positions rather than to rows.
void RecordsetImpl::Reset(sql::ResultSet rs) {
  rs_ = std::move(rs);
  deleted_.assign(rs_.rows.size(), false);
  deleted_count_ = 0;
  current_deleted_ = false;
  edit_mode_ = 0;
  buffer_.clear();
  added_ = 0;
  visited_ = -1;
  keys_.clear();
  if (type_ == RecordsetType::kSnapshot) rs_.updatable = false;
  // AddNew and Delete write the table that gives the set most of its columns (for the song
  // query: the song table).
  if (rs_.updatable) {
    std::vector<int> count(rs_.sources.size(), 0);
    for (const auto& c : rs_.columns)
      if (c.source >= 0) ++count[static_cast<size_t>(c.source)];
    int best = -1;
    // A strictly larger count is needed to replace best, so on a tie the earlier source wins:
    // counts {2, 3, 3} choose source 1. Columns with a negative source belong to no table and are
    // not counted.
    for (size_t s = 0; s < count.size(); ++s)
      if (count[s] > 0 && (best < 0 || count[s] > count[static_cast<size_t>(best)]))
        best = static_cast<int>(s);
    write_source_ = best;
    // With no column coming from a table there is nothing to write. CheckWritable relies on this:
    // an updatable set has a write_source_ that is a valid index.
    if (best < 0) rs_.updatable = false;
  }
  // In an empty set position 0 already equals the row count, so it reads as EOF without a special
  // case.
  pos_ = 0;
  if (!rs_.rows.empty()) visited_ = 0;
}

// closed_ is tested first, so a closed set raises before db_ is used.
void RecordsetImpl::CheckOpen() const {
  if (closed_) Raise(Dao::kObjectInvalid);
  db_->CheckOpen();
}

void RecordsetImpl::CheckCurrent() const {
  CheckOpen();
  // The range test must come before deleted_ is indexed, as pos_ is -1 at BOF and equals the row
  // count at EOF.
  if (pos_ < 0 || pos_ >= static_cast<long>(rs_.rows.size())) NoCurrent();
  if (current_deleted_ || deleted_[static_cast<size_t>(pos_)]) Raise(Dao::kRecordDeleted);
}

void RecordsetImpl::CheckWritable() const {
  CheckOpen();
  // Must precede the next line: in a set that is not updatable, write_source_ may be -1.
  if (!rs_.updatable) Raise(Dao::kReadOnly);
  db_->CheckWrite(rs_.sources[static_cast<size_t>(write_source_)]);
}

// Raises the high-water mark that RecordCount counts up to. Going backwards or standing at EOF
// leaves it as it is.
void RecordsetImpl::Visit() {
  if (pos_ >= 0 && pos_ < static_cast<long>(rs_.rows.size()) && pos_ > visited_) visited_ = pos_;
}

// Returns the first undeleted row at or after from in the direction of step. With 5 rows and row 2
// deleted, NextLive(2, 1) gives 3 and NextLive(2, -1) gives 1; running off an end gives 5 (EOF) or
// -1 (BOF), which can go straight into pos_.
long RecordsetImpl::NextLive(long from, int step) const {
  const long n = static_cast<long>(rs_.rows.size());
  for (long i = from; i >= 0 && i < n; i += step)
    if (!deleted_[static_cast<size_t>(i)]) return i;
  return step > 0 ? n : -1;
}

const jet::Value& RecordsetImpl::ValueAt(int i) const {
  CheckOpen();
  if (i < 0 || static_cast<size_t>(i) >= rs_.columns.size()) NotFound("field " + std::to_string(i));
  // During AddNew or Edit the pending values are read, so no current record is needed. The
  // reference points into buffer_ and ends when Update or CancelUpdate clears it.
  if (edit_mode_ != 0) return buffer_[static_cast<size_t>(i)];
  CheckCurrent();
  return rs_.rows[static_cast<size_t>(pos_)][static_cast<size_t>(i)];
}

void RecordsetImpl::SetValueAt(int i, jet::Value v) {
  CheckOpen();
  if (!rs_.updatable) Raise(Dao::kReadOnly);
  if (edit_mode_ == 0) Raise(Dao::kNoEdit);
  const sql::ResultColumn& c = rs_.columns[static_cast<size_t>(i)];
  // A negative source means that the column comes from no table, so there is no record to store
  // the value in.
  if (c.source < 0) Raise(Dao::kCantUpdate, {}, "field " + c.name);
  // A new record goes into one table, so mode 2 (AddNew) accepts columns of write_source_ alone.
  // Mode 1 (Edit) may change columns of several joined tables, which Update then writes one by
  // one.
  if (edit_mode_ == 2 && c.source != write_source_) Raise(Dao::kCantUpdate, {}, "field " + c.name);
  try {
    // The value is converted here and not in Update, so a bad value fails at the assignment, with
    // the field's name, and the buffer keeps its former value.
    buffer_[static_cast<size_t>(i)] = sql::CoerceTo(v, c.type, c.size, c.name);
  } catch (const Error& e) {
    if (e.number() == static_cast<int>(Dao::kDataType)) Raise(Dao::kConversion, {}, "field " + c.name);
    throw;
  }
}

// Builds the map of a column on its first use. Deleted rows are in it too, so callers must test
// deleted_ themselves; rows are added in ascending order, which Find depends on.
const std::vector<uint32_t>* RecordsetImpl::KeyRows(int column, const jet::Value& value) {
  if (keys_.size() < rs_.columns.size()) keys_.resize(rs_.columns.size());
  auto& map = keys_[static_cast<size_t>(column)];
  if (!map) {
    map = std::make_unique<sql::KeyIndex>();
    map->Reserve(rs_.rows.size());
    for (uint32_t r = 0; r < rs_.rows.size(); ++r) map->Add(rs_.rows[r][static_cast<size_t>(column)], r);
  }
  return map->Find(value);
}

// Drops the key map of one column, or of every column when given a negative number. It must be
// called whenever values in rs_.rows change, or Find would go by old values.
void RecordsetImpl::Forget(int column) {
  if (column < 0)
    keys_.clear();
  else if (static_cast<size_t>(column) < keys_.size())
    keys_[static_cast<size_t>(column)].reset();
}

// Searches from start in the direction of step and moves the position only on a match. Without
// one, pos_ stays where it was and no_match_ is set.
void RecordsetImpl::Find(const std::string& criteria, long start, int step) {
  CheckOpen();
  if (edit_mode_ != 0) Raise(Dao::kCancelled);
  auto it = criteria_.find(criteria);
  if (it == criteria_.end()) {
    sql::ExprPtr e;
    try {
      e = sql::ParseExpression(criteria);
    } catch (const Error& err) {
      // Criteria of a find are an expression, not a query: DAO reports them with 3077.
      if (err.number() != static_cast<int>(Dao::kSyntax)) throw;
      Raise(Dao::kExpressionSyntax, {}, criteria + " (" + err.detail() + ")");
    }
    sql::BindToResult(*e, rs_);
    // Stored only after parsing and binding have succeeded, so a text that fails is parsed again
    // the next time and raises again.
    it = criteria_.emplace(criteria, std::move(e)).first;
  }
  const sql::Expr& e = *it->second;
  const long n = static_cast<long>(rs_.rows.size());
  long found = -1;
  // "field = constant" goes through a key map of the set's column.
  const sql::Expr* col = nullptr;
  const sql::Expr* lit = nullptr;
  if (e.kind == sql::Expr::Kind::kBinary && e.op == sql::Op::kEq) {
    col = e.args[0].get();
    lit = e.args[1].get();
    // The constant may stand on either side: "5 = Id" is swapped to be handled like "Id = 5".
    if (col->kind != sql::Expr::Kind::kColumn) std::swap(col, lit);
    if (col->kind != sql::Expr::Kind::kColumn || lit->kind != sql::Expr::Kind::kLiteral) col = nullptr;
  }
  bool fast = false;
  if (col) {
    const jet::Value& v = lit->value;
    const jet::Type t = rs_.columns[static_cast<size_t>(col->column)].type;
    // The key map serves only when column and constant are both text or both not text, and the
    // constant is not binary. A mixed comparison, such as a text column with a number, goes to the
    // evaluator below.
    const bool text_column = t == jet::Type::kText || t == jet::Type::kMemo;
    if (v.is_null()) {
      fast = true;  // "= Null" is never true
    } else if (v.is_text() == text_column && v.kind() != jet::Value::Kind::kBinary) {
      fast = true;
      if (const auto* rows = KeyRows(col->column, v)) {
        if (step > 0) {
          // The binary search needs the row numbers ascending, as KeyRows adds them. For rows {1,
          // 4, 7} and start 2 it begins at 4. Without the clamp to 0, a negative start would wrap
          // to a huge unsigned number.
          for (auto r =
                   std::lower_bound(rows->begin(), rows->end(), static_cast<uint32_t>(std::max(0L, start)));
               r != rows->end(); ++r)
            if (!deleted_[*r]) {
              found = static_cast<long>(*r);
              break;
            }
        } else {
          for (auto r = rows->rbegin(); r != rows->rend(); ++r)
            if (static_cast<long>(*r) <= start && !deleted_[*r]) {
              found = static_cast<long>(*r);
              break;
            }
        }
      }
    }
  }
  if (!fast) {
    // The evaluator takes one row pointer per table; the criteria are bound to the result itself,
    // so the set counts as a single table.
    std::vector<const jet::Value*> row(1);
    for (long i = start; i >= 0 && i < n; i += step) {
      if (deleted_[static_cast<size_t>(i)]) continue;
      row[0] = rs_.rows[static_cast<size_t>(i)].data();
      if (sql::IsTrue(sql::Evaluate(e, sql::RowContext{row.data(), nullptr}))) {
        found = i;
        break;
      }
    }
  }
  no_match_ = found < 0;
  if (found >= 0) {
    pos_ = found;
    current_deleted_ = false;
    Visit();
  }
}

// ---- Recordset ---------------------------------------------------------------------------------

Recordset::Recordset(std::unique_ptr<RecordsetImpl> impl) : impl_(std::move(impl)) {}
Recordset::~Recordset() { Close(); }

RecordsetType Recordset::Type() const { return impl_->type_; }
bool Recordset::Updatable() const { return impl_->rs_.updatable; }

// A set whose rows are all deleted, or that has none, is at BOF and EOF at once, whatever pos_
// says.
bool Recordset::Bof() const {
  impl_->CheckOpen();
  return impl_->pos_ < 0 || impl_->Live() == 0;
}
bool Recordset::Eof() const {
  impl_->CheckOpen();
  return impl_->pos_ >= static_cast<long>(impl_->rs_.rows.size()) || impl_->Live() == 0;
}

void Recordset::MoveFirst() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (r.Live() == 0) NoCurrent();
  // Moving drops a pending edit without writing it. This comes after the check, so a move that
  // raises here leaves the edit open.
  r.edit_mode_ = 0;
  r.pos_ = r.NextLive(0, 1);
  r.current_deleted_ = false;
  r.Visit();
}

void Recordset::MoveLast() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (r.Live() == 0) NoCurrent();
  r.edit_mode_ = 0;
  r.pos_ = r.NextLive(static_cast<long>(r.rs_.rows.size()) - 1, -1);
  r.current_deleted_ = false;
  // The mark goes to the last row even if that one is deleted, so RecordCount now covers the whole
  // set. Added rows lie inside that range, hence added_ returns to 0 to avoid counting them twice.
  r.visited_ = static_cast<long>(r.rs_.rows.size()) - 1;
  r.added_ = 0;
}

void Recordset::MoveNext() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (Eof()) NoCurrent();
  r.edit_mode_ = 0;
  // Also right after Delete: pos_ still names the deleted row, so the search goes on from its
  // neighbour.
  r.pos_ = r.NextLive(r.pos_ + 1, 1);
  r.current_deleted_ = false;
  r.Visit();
}

void Recordset::MovePrevious() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (Bof()) NoCurrent();
  r.edit_mode_ = 0;
  r.pos_ = r.NextLive(r.pos_ - 1, -1);
  r.current_deleted_ = false;
}

// Counts the undeleted rows before the current one, so deleted rows leave no gap: with row 1
// deleted and pos_ 3, the result is 2. The cost grows with the position.
long Recordset::AbsolutePosition() const {
  const RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (Bof() || Eof()) return -1;
  long live = 0;
  for (long i = 0; i < r.pos_; ++i) live += !r.deleted_[static_cast<size_t>(i)];
  return live;
}

// The inverse of AbsolutePosition: with row 1 of four deleted, position 2 leads to row 3.
// Positions outside the live rows raise kInvalidArgument, so an empty set accepts none.
void Recordset::SetAbsolutePosition(long position) {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (position < 0 || position >= r.Live()) Raise(Dao::kInvalidArgument);
  long live = -1;
  for (long i = 0; i < static_cast<long>(r.rs_.rows.size()); ++i) {
    if (r.deleted_[static_cast<size_t>(i)]) continue;
    if (++live == position) {
      r.edit_mode_ = 0;
      r.pos_ = i;
      r.current_deleted_ = false;
      r.Visit();
      return;
    }
  }
}

// Except for a table set, this counts the rows reached so far and not the size of the result: just
// opened over 10 rows it gives 1, after MoveLast 10.
long Recordset::RecordCount() const {
  const RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (r.type_ == RecordsetType::kTable) return r.Live();
  long count = 0;
  for (long i = 0; i <= r.visited_ && i < static_cast<long>(r.rs_.rows.size()); ++i)
    count += !r.deleted_[static_cast<size_t>(i)];
  return count + r.added_;
}

void Recordset::FindFirst(const std::string& c) { impl_->Find(c, 0, 1); }
void Recordset::FindLast(const std::string& c) {
  impl_->Find(c, static_cast<long>(impl_->rs_.rows.size()) - 1, -1);
}
void Recordset::FindNext(const std::string& c) {
  if (impl_->pos_ < 0) return impl_->Find(c, 0, 1);
  impl_->Find(c, impl_->pos_ + 1, 1);
}
// From EOF the search begins at the last row. From BOF it begins below row 0, finds nothing and
// sets no_match_.
void Recordset::FindPrevious(const std::string& c) { impl_->Find(c, impl_->pos_ - 1, -1); }
bool Recordset::NoMatch() const { return impl_->no_match_; }

// Starts from an empty buffer and leaves pos_ alone, so the former record is current again after
// Update or CancelUpdate.
void Recordset::AddNew() {
  RecordsetImpl& r = *impl_;
  r.CheckWritable();
  r.buffer_.assign(r.rs_.columns.size(), jet::Value());
  r.edit_mode_ = 2;
}

void Recordset::Edit() {
  RecordsetImpl& r = *impl_;
  r.CheckWritable();
  // An edit already under way is dropped before the current record is checked, so it is gone even
  // if that check raises.
  r.edit_mode_ = 0;
  r.CheckCurrent();
  r.buffer_ = r.rs_.rows[static_cast<size_t>(r.pos_)];
  r.edit_mode_ = 1;
}

void Recordset::CancelUpdate() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (r.edit_mode_ == 0) Raise(Dao::kNoEdit);
  r.edit_mode_ = 0;
  r.buffer_.clear();
}

int Recordset::EditMode() const { return impl_->edit_mode_; }

// Writes the buffer to the tables first and then mirrors it in rs_, so the set shows the change
// without a new query. A new record goes to write_source_; an edited one to every source with a
// changed column.
void Recordset::Update() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (r.edit_mode_ == 0) Raise(Dao::kNoEdit);
  r.CheckWritable();
  sql::Snapshots& snapshots = r.db_->snapshots();
  const size_t nsources = r.rs_.sources.size();
  if (r.edit_mode_ == 2) {
    const size_t s = static_cast<size_t>(r.write_source_);
    const std::string& table = r.rs_.sources[s];
    auto data = snapshots.Table(table);
    // One slot per column of the table, not of the set: table columns that the set does not select
    // stay at the default Value.
    std::vector<jet::Value> row(data->data.def.columns.size());
    for (size_t c = 0; c < r.rs_.columns.size(); ++c)
      if (r.rs_.columns[c].source == static_cast<int>(s))
        row[static_cast<size_t>(r.rs_.columns[c].column)] = r.buffer_[c];
    data.reset();
    const sql::RowId id = snapshots.Insert(table, &row);
    // The row is read back after Insert, which got it by pointer, so values it may have filled in
    // reach the set. Columns of other sources stay at the default Value.
    std::vector<jet::Value> out(r.rs_.columns.size());
    for (size_t c = 0; c < r.rs_.columns.size(); ++c)
      if (r.rs_.columns[c].source == static_cast<int>(s))
        out[c] = row[static_cast<size_t>(r.rs_.columns[c].column)];
    // row_ids holds one id per source for each row, so a new row must add exactly nsources entries
    // or the ids of later rows would shift.
    for (size_t k = 0; k < nsources; ++k) r.rs_.row_ids.push_back(k == s ? id : 0);
    r.rs_.rows.push_back(std::move(out));
    r.deleted_.push_back(false);
    // If the old last row had been reached, the mark moves on to the new one; otherwise the row is
    // counted in added_. With 3 rows and visited_ 0, adding one makes RecordCount 2.
    if (r.visited_ < static_cast<long>(r.rs_.rows.size()) - 2)
      ++r.added_;
    else
      r.visited_ = static_cast<long>(r.rs_.rows.size()) - 1;
    // The new row takes the index that stood for EOF. With 3 rows and pos_ 3, the size is now 4
    // and pos_ must become 4, or the new record would become current by itself.
    if (r.pos_ >= static_cast<long>(r.rs_.rows.size()) - 1)
      r.pos_ = static_cast<long>(r.rs_.rows.size());  // stays EOF
    // Each column has gained a row, so all key maps are out of date.
    r.Forget(-1);
  } else {
    const size_t p = static_cast<size_t>(r.pos_);
    for (size_t s = 0; s < nsources; ++s) {
      bool changed = false;
      for (size_t c = 0; c < r.rs_.columns.size(); ++c)
        changed |= r.rs_.columns[c].source == static_cast<int>(s) && !(r.buffer_[c] == r.rs_.rows[p][c]);
      if (!changed) continue;
      const std::string& table = r.rs_.sources[s];
      r.db_->CheckWrite(table);
      auto data = snapshots.Table(table);
      // The stored row is looked up by its id, since the table may have changed since the query
      // ran. A negative position means that the record is gone.
      const long at = data->Position(r.rs_.id(p, s));
      if (at < 0) Raise(Dao::kRecordDeleted, {}, "table " + table);
      // Starts from the table's present row and overlays the set's columns, so columns that the
      // set does not select keep their stored values.
      std::vector<jet::Value> row = data->data.rows[static_cast<size_t>(at)];
      for (size_t c = 0; c < r.rs_.columns.size(); ++c)
        if (r.rs_.columns[c].source == static_cast<int>(s))
          row[static_cast<size_t>(r.rs_.columns[c].column)] = r.buffer_[c];
      data.reset();
      snapshots.Update(table, r.rs_.id(p, s), row);
    }
    // Only columns whose value differs lose their key map; the maps of the others still hold.
    for (size_t c = 0; c < r.rs_.columns.size(); ++c)
      if (!(r.buffer_[c] == r.rs_.rows[p][c])) {
        r.rs_.rows[p][c] = r.buffer_[c];
        r.Forget(static_cast<int>(c));
      }
  }
  // Reached only when all writes succeeded. An exception above leaves mode and buffer in place, so
  // the caller can correct a field and call Update again, or cancel.
  r.edit_mode_ = 0;
  r.buffer_.clear();
}

void Recordset::Delete() {
  RecordsetImpl& r = *impl_;
  r.CheckWritable();
  r.edit_mode_ = 0;
  r.CheckCurrent();
  const size_t p = static_cast<size_t>(r.pos_);
  const size_t s = static_cast<size_t>(r.write_source_);
  r.db_->snapshots().Delete(r.rs_.sources[s], r.rs_.id(p, s));
  // The row is marked and not erased, which keeps the indexes in pos_, the key maps and row_ids
  // valid. The position stays on it, and reading a field raises kRecordDeleted until a move.
  r.deleted_[p] = true;
  ++r.deleted_count_;
  r.current_deleted_ = true;
}

Field& Recordset::Fields(const std::string& name) {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  for (size_t i = 0; i < r.rs_.columns.size(); ++i)
    if (SameName(r.rs_.columns[i].name, name)) return r.fields_[i];
  // A field of a join that Jet named "Table.Field" is also found by its own name when that is
  // unambiguous.
  int found = -1;
  for (size_t i = 0; i < r.rs_.columns.size(); ++i) {
    const std::string& n = r.rs_.columns[i].name;
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos && SameName(n.substr(dot + 1), name)) {
      // With columns "Song.Id" and "Artist.Id", "Id" matches twice and raises, while "Song.Id" was
      // already found by the loop above.
      if (found >= 0) NotFound("field " + name);
      found = static_cast<int>(i);
    }
  }
  if (found < 0) NotFound("field " + name);
  return r.fields_[static_cast<size_t>(found)];
}

Field& Recordset::Fields(int index) {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  if (index < 0 || static_cast<size_t>(index) >= r.fields_.size()) NotFound("field " + std::to_string(index));
  return r.fields_[static_cast<size_t>(index)];
}

int Recordset::FieldCount() const { return static_cast<int>(impl_->fields_.size()); }

void Recordset::Requery() {
  RecordsetImpl& r = *impl_;
  r.CheckOpen();
  RecordsetType type = r.type_;
  sql::ResultSet rs;
  // The result goes into a local, so a failing query or a changed number of columns leaves the
  // present rows as they are. The count must match because fields_ is not rebuilt.
  r.db_->RunSource(r.source_, &type, &rs);
  if (rs.columns.size() != r.fields_.size()) Raise(Dao::kItemNotFound, {}, "the fields changed");
  r.Reset(std::move(rs));
}

void Recordset::Close() {
  if (!impl_ || impl_->closed_) return;
  // Set before the database is told, so a second Close, such as the destructor's, returns at once
  // and does not touch db_.
  impl_->closed_ = true;
  impl_->db_->Forget(this);
}

}  // namespace jet
