// Databases: record sets, action queries and data definition over a Storage.
#include "jet/database.h"

#include <algorithm>
#include <new>

#include "dao/recordset_impl.h"
#include "jet/status.h"
#include "jet/workspace.h"
#include "read/text.h"
#include "sql/collate.h"
#include "sql/exec.h"
#include "sql/parser.h"
#include "sql/storage.h"

namespace jet {

// Runs queries, action statements and schema changes against one Storage, reading tables through a
// Snapshots object that works on the same storage. A record set's source goes through RunSource
// into a ResultSet, which moves into a RecordsetImpl. The caller owns the finished Recordset,
// while open_ keeps a bare pointer so that Close can mark it closed. Calls that write pass
// CheckWrite first; schema changes and Rollback then make the snapshots forget what they hold.
Database::Database(Workspace* ws, std::string name, std::unique_ptr<sql::Storage> storage, bool read_only,
                   bool read_only_account)
    : ws_(ws),
      name_(std::move(name)),
      storage_(std::move(storage)),
      snapshots_(std::make_unique<sql::Snapshots>(storage_.get())),
      read_only_(read_only),
      read_only_account_(read_only_account) {}

Database::~Database() { Close(); }

sql::Snapshots& Database::snapshots() { return *snapshots_; }
sql::Storage& Database::storage() { return *storage_; }

void Database::CheckOpen() const {
  if (closed_) Raise(Dao::kObjectInvalid);
}

void Database::CheckWrite(const std::string& table) {
  CheckOpen();
  // The account is tested before the file, so a database with both flags set reports 3033 and not
  // 3027.
  if (read_only_account_) Raise(Dao::kNoPermission, {table});
  if (read_only_) Raise(Dao::kReadOnly);
}

void Database::Forget(Recordset* rs) {
  open_.erase(std::remove(open_.begin(), open_.end(), rs), open_.end());
}

namespace {

// A statement that runs out of memory fails as any other statement does, with Jet's 3035.
template <typename F>
auto WithinMemory(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // Raise does not return, so this path needs no value of f's type.
    Raise(Dao::kDiskFull, {}, "out of memory");
  }
}

}  // namespace

// `type` goes in as the kind asked for and comes out as the kind chosen: kDefault becomes a
// dynaset for a query and a table-type set for a table name, and other kinds stay as they are.
void Database::RunSource(const std::string& source, RecordsetType* type, sql::ResultSet* out) {
  WithinMemory([&] { RunSourceWithin(source, type, out); });
}

void Database::RunSourceWithin(const std::string& source, RecordsetType* type, sql::ResultSet* out) {
  sql::ResultSet& rs = *out;
  // Leading blanks and opening parentheses are passed over, so "((SELECT ..." still counts as a
  // query. b stops at the size at the latest, so the subtraction below cannot wrap.
  size_t b = 0;
  while (b < source.size() && (source[b] == ' ' || source[b] == '(')) ++b;
  const bool query = source.size() - b >= 6 && sql::UpperCase(source.substr(b, 6)) == "SELECT";
  if (query) {
    // A table-type set needs a plain table name as its source; a SELECT asked for as one throws
    // 3219.
    if (*type == RecordsetType::kTable) Raise(Dao::kInvalidOperation);
    sql::Statement st = sql::ParseStatement(source);
    if (st.kind != sql::Statement::Kind::kSelect) Raise(Dao::kSelectNotExecutable);
    rs = sql::RunSelect(*snapshots_, *st.select);
    if (*type == RecordsetType::kDefault) *type = RecordsetType::kDynaset;
  } else {
    std::string table = source;
    // Takes off one pair of brackets: "[Order Details]" becomes "Order Details". The size test
    // comes first because front and back are undefined on an empty string.
    if (table.size() >= 2 && table.front() == '[' && table.back() == ']')
      table = table.substr(1, table.size() - 2);
    // The one-table select is built by hand, not parsed from text, so a name with spaces needs no
    // quoting and both branches end in RunSelect.
    sql::Select all;
    all.items.emplace_back();
    all.from = std::make_unique<sql::FromNode>();
    all.from->table = table;
    rs = sql::RunSelect(*snapshots_, all);
    if (*type == RecordsetType::kDefault) *type = RecordsetType::kTable;
  }
}

std::unique_ptr<Recordset> Database::OpenRecordset(const std::string& source, RecordsetType type) {
  CheckOpen();
  sql::ResultSet rs;
  RunSource(source, &type, &rs);
  auto impl = std::make_unique<RecordsetImpl>(this, type, std::move(rs));
  impl->source_ = source;
  auto out = std::make_unique<Recordset>(std::move(impl));
  // The entry must leave the list through Forget before the set dies, or Close would write through
  // a dangling pointer.
  open_.push_back(out.get());
  return out;
}

int64_t Database::Execute(const std::string& text) {
  CheckOpen();
  sql::Statement st = sql::ParseStatement(text);
  // Tested before CheckWrite, so a SELECT gives 3065 even on a read-only database.
  if (st.kind == sql::Statement::Kind::kSelect) Raise(Dao::kSelectNotExecutable);
  CheckWrite(st.table);
  // Cleared first, so a statement that throws leaves 0 here and not the count of the one before
  // it.
  records_affected_ = 0;
  records_affected_ = WithinMemory([&] { return sql::RunAction(*snapshots_, st); });
  return records_affected_;
}

std::vector<std::string> Database::TableNames() {
  CheckOpen();
  std::vector<std::string> names;
  for (std::string& n : storage_->TableNames())  // the engine's own tables (MSys...) stay hidden
    if (!(n.size() >= 4 && SameName(n.substr(0, 4), "MSys"))) names.push_back(std::move(n));
  return names;
}

void Database::CreateTableDef(const std::string& name, const std::vector<FieldDef>& fields,
                              const std::vector<IndexDef>& indexes) {
  CheckWrite(name);
  sql::TableDef def;
  def.name = name;
  for (const FieldDef& f : fields) {
    sql::ColumnInfo c;
    c.name = f.name;
    c.type = f.type;
    // A text field with no positive size gets 255, while 50 stays 50; other types pass their size
    // on unchanged.
    c.size = f.type == jet::Type::kText ? (f.size > 0 ? f.size : 255) : f.size;
    c.required = f.required;
    c.autonumber = f.autonumber;
    c.allow_zero_length = f.allow_zero_length;
    c.default_value = f.default_value;
    def.columns.push_back(c);
  }
  for (const IndexDef& ix : indexes) {
    sql::IndexInfo info;
    info.name = ix.name;
    for (const std::string& fname : ix.fields) {
      // An index refers to its columns by position in def.columns, so each name is looked up; -1
      // means no column matched.
      int pos = -1;
      for (size_t c = 0; c < def.columns.size(); ++c)
        if (SameName(def.columns[c].name, fname)) pos = static_cast<int>(c);
      if (pos < 0) Raise(Dao::kItemNotFound, {}, "field " + fname);
      info.columns.push_back(pos);
      info.descending.push_back(false);
      // Key columns become required here, while the definition is still being built, so
      // CreateTable gets them that way.
      if (ix.primary) def.columns[static_cast<size_t>(pos)].required = true;
    }
    info.primary = ix.primary;
    // A primary index is unique even when the caller left `unique` unset.
    info.unique = ix.unique || ix.primary;
    info.ignore_nulls = ix.ignore_nulls;
    def.indexes.push_back(info);
  }
  storage_->CreateTable(def);
  snapshots_->Forget();
}

void Database::CreateIndex(const std::string& table, const IndexDef& ix) {
  CheckWrite(table);
  auto t = snapshots_->Table(table);
  sql::IndexInfo info;
  info.name = ix.name;
  for (const std::string& fname : ix.fields) {
    int pos = -1;
    for (size_t c = 0; c < t->data.def.columns.size(); ++c)
      if (SameName(t->data.def.columns[c].name, fname)) pos = static_cast<int>(c);
    if (pos < 0) Raise(Dao::kItemNotFound, {}, "field " + fname);
    info.columns.push_back(pos);
    info.descending.push_back(false);
  }
  info.primary = ix.primary;
  info.unique = ix.unique || ix.primary;
  info.ignore_nulls = ix.ignore_nulls;
  // Copied because the name lives in the snapshot that t.reset() lets go on the next line; a
  // reference could dangle by the time CreateIndex uses it.
  const std::string name = t->data.def.name;
  t.reset();
  storage_->CreateIndex(name, info);
  snapshots_->Forget();
}

void Database::CreateRelation(const RelationDef& r) {
  CheckWrite(r.foreign_table);
  sql::RelationInfo info;
  info.name = r.name;
  info.table = r.table;
  info.foreign_table = r.foreign_table;
  info.columns = r.fields;
  info.foreign_columns = r.foreign_fields;
  info.cascade_update = r.cascade_update;
  info.cascade_delete = r.cascade_delete;
  storage_->CreateRelation(info);
  snapshots_->Forget();
}

std::vector<RelationDef> Database::Relations() {
  CheckOpen();
  std::vector<RelationDef> out;
  for (sql::RelationInfo& r : storage_->Relations())
    out.push_back({std::move(r.name), std::move(r.table), std::move(r.foreign_table), std::move(r.columns),
                   std::move(r.foreign_columns), r.cascade_update, r.cascade_delete});
  return out;
}

void Database::BeginTrans() {
  CheckOpen();
  storage_->BeginTrans();
}
void Database::CommitTrans() {
  CheckOpen();
  storage_->CommitTrans();
}
void Database::Rollback() {
  CheckOpen();
  storage_->Rollback();
  // Snapshots may hold rows the rollback has just undone, so they are dropped; CommitTrans keeps
  // them.
  snapshots_->Forget();
}

void Database::Close() {
  // Makes a second call harmless, as when the destructor runs after an explicit Close.
  if (closed_) return;
  // The sets belong to their callers, so they are marked and not destroyed.
  for (Recordset* rs : open_) rs->impl().closed_ = true;
  open_.clear();
  closed_ = true;
  // Snapshots was built on a raw pointer to the storage, so it goes first.
  snapshots_.reset();
  storage_.reset();
  if (ws_) ws_->Forget(this);
}

}  // namespace jet
