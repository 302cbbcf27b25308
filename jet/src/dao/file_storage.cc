// Reading tables of a Jet file for the SQL layer.
#include "dao/file_storage.h"

#include <algorithm>
#include <map>
#include <optional>

#include "dao/snapshot_reader.h"
#include "env.h"
#include "jet/status.h"
#include "read/mdb.h"
#include "read/text.h"
#include "write/journal.h"

namespace jet::dao {

namespace {

// Reads the tables of a Jet file and answers calls that would write with 3027. Reading calls go
// through Refresh, which compares a number made from the journal's counter and the file's size
// with the one last seen, and drops or reopens what is out of date. BeginRead and EndRead nest,
// holding one shared lock from the outermost begin to its matching end. While it is held, mdb_
// must not be replaced, because the lock belongs to its file handle.
class FileStorage : public sql::Storage {
 public:
  FileStorage(Env* env, std::string path, std::string password)
      : env_(env), path_(std::move(path)), password_(std::move(password)) {
    write::RecoverHotJournal(*env_, path_);
    mdb_ = MdbFile::Open(env_, path_, password_, false);
    // Counter asks mdb_ for the file size, so this has to follow the open.
    seen_ = Counter();
  }

  std::vector<std::string> TableNames() override {
    Refresh();
    std::vector<std::string> names;
    for (const CatalogEntry& e : mdb_->Tables()) names.push_back(e.name);
    return names;
  }

  void BeginRead() override {
    if (reads_++ == 0) {
      write::RecoverHotJournal(*env_, path_);  // a writer killed mid-commit: put the file back first
      Refresh();
      mdb_->file()->Lock(false);
      // reads_ is already 1, so this call keeps the locked handle; reopening the file here would
      // lose the lock.
      Refresh();  // a commit may have landed before the lock was ours
    }
  }
  void EndRead() override {
    // The first test makes an EndRead without a BeginRead do nothing, and keeps the count from
    // going negative.
    if (reads_ > 0 && --reads_ == 0) mdb_->file()->Unlock();
  }

  bool ReadTable(const std::string& name, sql::TableData* out) override { return Load(name, out, nullptr); }
  bool RefreshTable(const std::string& name, sql::TableData* data, sql::TableDelta* delta) override {
    return Load(name, data, delta);
  }

  uint64_t TableVersion(const std::string& name) override {
    Refresh();
    // 0 stands for a missing table; the 1 added in Version keeps it apart from the first version
    // of a table that exists.
    if (!mdb_->FindTable(name)) return 0;
    return Version(name);
  }

  sql::RowId Insert(const std::string&, std::vector<jet::Value>*) override { ReadOnly(); }
  void Update(const std::string&, sql::RowId, std::vector<jet::Value>*) override { ReadOnly(); }
  void Delete(const std::string&, sql::RowId) override { ReadOnly(); }
  void CreateTable(const sql::TableDef&) override { ReadOnly(); }
  void CreateIndex(const std::string&, const sql::IndexInfo&) override { ReadOnly(); }
  void CreateRelation(const sql::RelationInfo&) override { ReadOnly(); }
  void AlterColumn(const std::string&, const sql::ColumnInfo&) override { ReadOnly(); }
  void DropTable(const std::string&) override { ReadOnly(); }
  void DropIndex(const std::string&, const std::string&) override { ReadOnly(); }
  std::vector<sql::RelationInfo> Relations() override {
    Refresh();
    return RelationsOf(mdb_->Relationships());
  }
  // Nothing is written through this class, so a transaction has nothing to commit or undo.
  void BeginTrans() override {}
  void CommitTrans() override {}
  void Rollback() override {}

 private:
  [[noreturn]] static void ReadOnly() { Raise(Dao::kReadOnly); }

  // The table's rows into *out, keeping those of the snapshot *out holds where their pages did not
  // change (snapshot_reader.h).
  bool Load(const std::string& name, sql::TableData* out, sql::TableDelta* delta) {
    Refresh();
    std::optional<write::ReadLock> lock;
    // Inside BeginRead the lock is already held; otherwise it is taken for this one load and
    // released when `lock` goes out of scope, on an exception too.
    if (reads_ == 0) lock.emplace(*mdb_->file());
    if (!mdb_->FindTable(name)) return false;
    const TableDef& def = mdb_->Table(name);
    out->def = Describe(def);
    out->version = Version(def.name);
    // These point into def, which belongs to mdb_, so nothing may refresh or replace mdb_ before
    // Read returns.
    std::vector<const Column*> columns;
    for (const Column& c : def.columns) columns.push_back(&c);
    snapshots_.Read(mdb_->pager(), def, columns, mdb_->code_page(), out, delta);
    return true;
  }

  // What tells this process that another one changed the file: the journal's change counter
  // and the file's size.
  uint64_t Counter() {
    uint64_t counter = 0;
    if (!journal_) {  // never removed once made: one handle serves for the file's life
      const std::string journal = write::JournalPath(path_);
      if (env_->Exists(journal)) journal_ = env_->Open(journal, OpenMode::kRead);
    }
    if (journal_) counter = write::ReadChangeCounter(*journal_);
    // Folds both signs of change into one number: counter 2 and size 4096 give 2004102. Without a
    // journal the counter is 0 and the size alone decides.
    return counter * 1000003u + mdb_->file()->Size();
  }

  void Refresh() {
    const uint64_t now = Counter();
    if (now == seen_) return;
    if (reads_ > 0) {  // the handle holds our lock: keep it, drop only what we cached
      seen_ = now;
      ++epoch_;
      mdb_->Refresh();
      return;
    }
    write::RecoverHotJournal(*env_, path_);
    mdb_ = MdbFile::Open(env_, path_, password_, false);
    // Counted afresh and not taken from `now`, since the recovery and the reopening may have met a
    // different file.
    seen_ = Counter();
    ++epoch_;
  }

  // The epoch fills the high half, so one step of it changes the version of every table: epoch 0
  // gives 1 and epoch 1 gives 4294967297 while the local part is 0. The change counter does not
  // say which table moved.
  uint64_t Version(const std::string& name) { return (epoch_ << 32) + 1 + local_[FoldCaseUtf8(name)]; }

  static sql::TableDef Describe(const TableDef& def) {
    sql::TableDef out;
    out.name = def.name;
    std::map<uint16_t, int> position;
    for (const Column& c : def.columns) {
      sql::ColumnInfo info;
      info.name = c.name;
      info.type = static_cast<jet::Type>(c.type);
      // A text length is halved, so 100 becomes 50; other types keep theirs.
      info.size = c.type == format::kText ? c.length / 2 : c.length;
      info.required = !c.nullable();
      info.autonumber = c.auto_number();
      // Indexes in the file name columns by number, which need not equal the position, so this map
      // translates them.
      position[c.number] = static_cast<int>(out.columns.size());
      out.columns.push_back(info);
    }
    for (const LogicalIndex& li : def.indexes) {
      // The columns and flags come from the real index; a reference past the end of that list is
      // left out, not followed.
      if (li.real_index >= def.real_indexes.size()) continue;
      const RealIndex& ri = def.real_indexes[li.real_index];
      sql::IndexInfo ix;
      ix.name = li.name;
      for (const IndexColumn& ic : ri.columns) {
        auto it = position.find(ic.number);
        // Skipping before both pushes keeps columns and descending the same length.
        if (it == position.end()) continue;
        ix.columns.push_back(it->second);
        ix.descending.push_back(!ic.ascending());
      }
      ix.unique = ri.unique();
      ix.primary = li.type == 1;
      ix.ignore_nulls = ri.ignore_nulls();
      out.indexes.push_back(std::move(ix));
    }
    return out;
  }

  Env* env_;
  std::string path_, password_;
  std::unique_ptr<MdbFile> mdb_;
  std::unique_ptr<File> journal_;
  int reads_ = 0;
  uint64_t seen_ = 0;
  uint64_t epoch_ = 0;
  std::map<std::string, uint64_t> local_;
  SnapshotReader snapshots_;
};

}  // namespace

// Groups the rows by relationship name, each row adding one column pair. Two rows named R with the
// pairs a-x and b-y give one relation with columns {a, b} and foreign columns {x, y}. Pairs keep
// the order of the rows, so position i matches on both sides; the relations come out in name
// order.
std::vector<sql::RelationInfo> RelationsOf(const std::vector<RelationshipColumn>& rows) {
  std::map<std::string, sql::RelationInfo> byname;
  for (const RelationshipColumn& rc : rows) {
    sql::RelationInfo& r = byname[rc.name];
    r.name = rc.name;
    r.table = rc.referenced_table;
    r.foreign_table = rc.table;
    r.columns.push_back(rc.referenced_column);
    r.foreign_columns.push_back(rc.column);
    // The flags are single bits of grbit, so 0x1100 turns on both cascades.
    r.cascade_update = rc.grbit & 0x100;
    r.cascade_delete = rc.grbit & 0x1000;
  }
  std::vector<sql::RelationInfo> out;
  for (auto& [n, r] : byname) out.push_back(std::move(r));
  return out;
}

std::unique_ptr<sql::Storage> OpenFileStorage(Env* env, const std::string& path, const std::string& password,
                                              bool writable) {
  (void)writable;  // this Storage only reads; OpenWritableStorage writes
  return std::make_unique<FileStorage>(env, path, password);
}

}  // namespace jet::dao
