// The Storage of a Jet 4 file opened for writing, over the writer (WritableMdb).
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "dao/file_storage.h"
#include "dao/snapshot_reader.h"
#include "env.h"
#include "jet/status.h"
#include "read/catalog.h"
#include "read/text.h"
#include "write/database.h"
#include "write/journal.h"

namespace jet::dao {

namespace {

class WritableStorage : public sql::Storage {
 public:
  WritableStorage(Env* env, std::string path, const std::string& password)
      : env_(env), path_(std::move(path)), mdb_(write::WritableMdb::Open(path_, password, env)) {
    if (mdb_->read_only()) Raise(Dao::kNoAccess, {path_}, "the file may only be read");
    seen_ = Counter();
  }

  std::vector<std::string> TableNames() override { return mdb_->TableNames(false); }

  // A shared lock of our own on the file holds other writers off while a statement reads its
  // tables; the writer's reads inside take shared locks too and pass.
  void BeginRead() override {
    if (depth_ > 0 || reads_++ > 0) return;
    write::RecoverHotJournal(*env_, path_);  // a writer killed mid-commit: put the file back first
    if (!lock_file_) lock_file_ = env_->Open(path_, OpenMode::kRead);
    lock_file_->Lock(false);
    locked_ = true;
  }
  void EndRead() override {
    if (!locked_ || --reads_ > 0) return;
    lock_file_->Unlock();
    locked_ = false;
  }

  bool ReadTable(const std::string& name, sql::TableData* out) override { return Load(name, out, nullptr); }
  bool RefreshTable(const std::string& name, sql::TableData* data, sql::TableDelta* delta) override {
    return Load(name, data, delta);
  }

  uint64_t TableVersion(const std::string& name) override {
    Touch();
    return Has(name) ? Version(name) : 0;
  }

  sql::RowId Insert(const std::string& table, std::vector<jet::Value>* row) override {
    Touch();
    const std::vector<Col>& cols = Columns(table);
    write::NamedValues values;
    for (size_t c = 0; c < cols.size() && c < row->size(); ++c)
      if (!(*row)[c].is_null()) values.emplace_back(cols[c].name, (*row)[c]);
    const write::RowId id = mdb_->Insert(table, values);
    Wrote(table);
    *row = mdb_->Get(table, id);
    return id;
  }

  void Update(const std::string& table, sql::RowId id, std::vector<jet::Value>* row) override {
    Touch();
    const std::vector<Col>& cols = Columns(table);
    // Only what changed is sent: an untouched value is not converted and written again.
    std::vector<jet::Value> stored = mdb_->Get(table, static_cast<write::RowId>(id));
    write::NamedValues values;
    for (size_t c = 0; c < cols.size() && c < row->size(); ++c)
      if (!cols[c].autonumber && (c >= stored.size() || !(stored[c] == (*row)[c])))
        values.emplace_back(cols[c].name, (*row)[c]);
    if (!values.empty()) {
      const uint64_t cascaded = mdb_->CascadedRows();
      mdb_->Update(table, static_cast<write::RowId>(id), values);
      Wrote(table);
      // A cascade changed rows besides this one, in this table or others: every snapshot is stale.
      if (mdb_->CascadedRows() != cascaded) ++epoch_;
      stored = mdb_->Get(table, static_cast<write::RowId>(id));
    }
    *row = std::move(stored);
  }

  void Delete(const std::string& table, sql::RowId id) override {
    Touch();
    mdb_->Delete(table, static_cast<write::RowId>(id));
    // Cascades may reach other tables: every snapshot is stale.
    Wrote(table);
    ++epoch_;
  }

  void CreateTable(const sql::TableDef& def) override {
    write::TableSpec shape;
    shape.name = def.name;
    for (const sql::ColumnInfo& c : def.columns) {
      write::ColumnSpec col;
      col.name = c.name;
      col.type = static_cast<uint8_t>(c.type);
      col.size = c.type == jet::Type::kText ? static_cast<uint16_t>(c.size > 0 ? c.size : 255) : 0;
      col.autonumber = c.autonumber;
      col.required = c.required;
      col.allow_zero_length = c.allow_zero_length;
      col.default_value = c.default_value;
      shape.columns.push_back(col);
    }
    for (const sql::IndexInfo& ix : def.indexes) shape.indexes.push_back(IndexShape(def, ix));
    mdb_->CreateTable(shape);
    Schema();
  }

  void CreateIndex(const std::string& table, const sql::IndexInfo& index) override {
    sql::TableData t;
    if (!ReadTable(table, &t)) NoTable(table);
    mdb_->CreateIndex(table, IndexShape(t.def, index));
    Schema();
  }

  void CreateRelation(const sql::RelationInfo& r) override {
    write::RelationshipSpec shape;
    shape.name = r.name.empty() ? r.table + r.foreign_table : r.name;
    shape.primary_table = r.table;
    shape.primary_columns = r.columns;
    shape.foreign_table = r.foreign_table;
    shape.foreign_columns = r.foreign_columns;
    shape.cascade_update = r.cascade_update;
    shape.cascade_delete = r.cascade_delete;
    mdb_->CreateRelationship(shape);
    Schema();
  }

  void AlterColumn(const std::string& table, const sql::ColumnInfo& column) override {
    const write::TableDef def = mdb_->Definition(table);
    const write::Column* c = def.FindColumn(column.name);
    if (!c) Raise(Dao::kItemNotFound, {}, "column " + column.name);
    if (c->type != write::kText || column.type != jet::Type::kText)
      Raise(Dao::kNotSupported, {}, "only a text column can be widened");
    mdb_->WidenText(table, column.name, static_cast<uint16_t>(column.size));
    Schema();
  }

  void DropTable(const std::string& table) override {
    (void)table;
    Raise(Dao::kNotSupported, {}, "DROP TABLE");
  }
  void DropIndex(const std::string& table, const std::string& index) override {
    (void)table;
    (void)index;
    Raise(Dao::kNotSupported, {}, "DROP INDEX");
  }
  std::vector<sql::RelationInfo> Relations() override {
    Touch();
    std::vector<RelationshipColumn> rows;
    if (Has("MSysRelationships"))
      mdb_->ReadConsistent([&] {
        mdb_->ReadRows("MSysRelationships",
                       [&](jet::Pager& pager, const jet::TableDef& def, std::span<const jet::Column* const>,
                           const jet::CodePage& text) { rows = ReadRelationships(pager, def, text); });
      });
    return RelationsOf(rows);
  }

  // Nested transactions are savepoints of the one transaction on the file, as DAO nests them:
  // an inner Rollback undoes only the inner level, an inner CommitTrans hands its changes to the
  // outer level, and only the outermost CommitTrans makes them durable.
  void BeginTrans() override {
    if (depth_ == 0)
      mdb_->Begin();
    else
      mdb_->Savepoint();
    ++depth_;
  }
  void CommitTrans() override {
    if (depth_ == 0) Raise(Dao::kNoTransaction);
    if (depth_ > 1) {
      mdb_->ReleaseSavepoint();
      --depth_;
      return;
    }
    mdb_->Commit();
    depth_ = 0;
    seen_ = Counter();
  }
  void Rollback() override {
    if (depth_ == 0) Raise(Dao::kNoTransaction);
    if (depth_ > 1) {
      mdb_->RollbackToSavepoint();
      --depth_;
    } else {
      mdb_->Rollback();
      depth_ = 0;
      seen_ = Counter();
    }
    names_.clear();
    columns_.clear();
    ++epoch_;
  }

 private:
  [[noreturn]] static void NoTable(const std::string& name) { Raise(Dao::kNoSuchTable, {name}); }

  // The table's rows into *out through the reader, keeping those of the snapshot *out holds where
  // their pages did not change (snapshot_reader.h).
  bool Load(const std::string& name, sql::TableData* out, sql::TableDelta* delta) {
    if (!Has(name)) return false;
    Touch();
    mdb_->ReadConsistent([&] {
      out->def = Describe(name, mdb_->Definition(name));
      out->version = Version(name);
      mdb_->ReadRows(
          name, [&](jet::Pager& pager, const jet::TableDef& def, std::span<const jet::Column* const> columns,
                    const jet::CodePage& text) { snapshots_.Read(pager, def, columns, text, out, delta); });
    });
    return true;
  }

  bool Has(const std::string& name) {
    if (names_.empty())
      for (const std::string& n : mdb_->TableNames(true)) names_[FoldCaseUtf8(n)] = n;
    return names_.count(Folded(name)) > 0;
  }

  // The name folded as the reader folds names, remembered: a table's name comes with every row.
  const std::string& Folded(const std::string& name) {
    auto it = folded_.find(name);
    if (it != folded_.end()) return it->second;
    if (folded_.size() >= 256) folded_.clear();
    return folded_.emplace(name, FoldCaseUtf8(name)).first->second;
  }

  struct Col {
    std::string name;
    bool autonumber;
  };
  // The columns of a table, kept until the schema changes.
  const std::vector<Col>& Columns(const std::string& table) {
    std::vector<Col>& cols = columns_[Folded(table)];
    if (cols.empty())
      for (const write::Column& c : mdb_->Definition(table).columns) cols.push_back({c.name, c.autonumber()});
    return cols;
  }

  static write::IndexSpec IndexShape(const sql::TableDef& def, const sql::IndexInfo& ix) {
    write::IndexSpec shape;
    shape.name = ix.name;
    for (size_t k = 0; k < ix.columns.size(); ++k)
      shape.columns.emplace_back(def.columns[static_cast<size_t>(ix.columns[k])].name,
                                 k >= ix.descending.size() || !ix.descending[k]);
    shape.primary = ix.primary;
    shape.unique = ix.unique;
    shape.ignore_nulls = ix.ignore_nulls;
    return shape;
  }

  static sql::TableDef Describe(const std::string& name, const write::TableDef& def) {
    sql::TableDef out;
    out.name = name;
    std::map<uint16_t, int> position;
    for (const write::Column& c : def.columns) {
      sql::ColumnInfo info;
      info.name = c.name;
      info.type = static_cast<jet::Type>(c.type);
      info.size = c.type == write::kText ? c.length / 2 : c.length;
      info.required = !(c.flags & write::kColumnNullable);
      info.autonumber = c.autonumber();
      position[c.number] = static_cast<int>(out.columns.size());
      out.columns.push_back(info);
    }
    for (const write::LogicalIndex& li : def.logical) {
      if (li.real_index >= def.real.size()) continue;
      const write::RealIndex& ri = def.real[li.real_index];
      sql::IndexInfo ix;
      ix.name = li.name;
      for (const auto& [number, order] : ri.columns) {
        auto it = position.find(number);
        if (it == position.end()) continue;
        ix.columns.push_back(it->second);
        ix.descending.push_back(order != 1);
      }
      ix.unique = ri.unique();
      ix.primary = li.type == 1;
      out.indexes.push_back(std::move(ix));
    }
    return out;
  }

  // The journal is never removed once made, so one open handle serves for the file's life.
  uint64_t Counter() {
    if (!journal_) {
      const std::string journal = write::JournalPath(path_);
      if (!env_->Exists(journal)) return 0;
      journal_ = env_->Open(journal, OpenMode::kRead);
    }
    return write::ReadChangeCounter(*journal_);
  }
  // Another process's commit makes every snapshot stale.
  void Touch() {
    if (depth_ > 0) return;
    const uint64_t now = Counter();
    if (now != seen_) {
      seen_ = now;
      ++epoch_;
      names_.clear();
      columns_.clear();
    }
  }
  void Wrote(const std::string& table) {
    ++local_[Folded(table)];
    if (depth_ == 0) {
      const uint64_t now = Counter();
      // Our own commit raised the counter by one; more means somebody else committed too.
      if (now != seen_ + 1) ++epoch_;
      seen_ = now;
    }
  }
  void Schema() {
    names_.clear();
    columns_.clear();
    ++epoch_;
    if (depth_ == 0) seen_ = Counter();
  }
  uint64_t Version(const std::string& name) { return (epoch_ << 32) + 1 + local_[Folded(name)]; }

  Env* env_;
  std::string path_;
  std::unique_ptr<write::WritableMdb> mdb_;
  std::unique_ptr<File> journal_;
  std::unique_ptr<File> lock_file_;  // a second handle, for the read brackets
  int reads_ = 0;
  bool locked_ = false;
  uint64_t seen_ = 0;
  uint64_t epoch_ = 0;
  int depth_ = 0;
  std::map<std::string, uint64_t> local_;
  std::map<std::string, std::string> names_;
  std::map<std::string, std::vector<Col>> columns_;
  std::unordered_map<std::string, std::string> folded_;
  SnapshotReader snapshots_;
};

}  // namespace

std::unique_ptr<sql::Storage> OpenWritableStorage(Env* env, const std::string& path,
                                                  const std::string& password) {
  return std::make_unique<WritableStorage>(env, path, password);
}

void CreateDatabaseFile(Env* env, const std::string& path, const std::string& locale,
                        const std::string& password) {
  std::string full = locale;
  if (!password.empty()) full += ";pwd=" + password;
  write::WritableMdb::Create(path, full, env);
}

}  // namespace jet::dao
