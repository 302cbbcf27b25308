// The tables as the SQL layer sees them.
//
// The executor and the record sets read and write tables only through a Storage: one open
// database file (or, in tests, tables in memory). A Storage hands out whole tables as
// TableData snapshots and takes single-row writes; every write makes a table's version grow, so
// the executor knows when a snapshot it holds is stale (a write of another process shows as a
// version it did not expect). Constraints — unique indexes (3022), required fields (3314),
// relationships (3201), read-only access (3027, 3033) — are checked by the Storage.
//
// A Storage is used by one thread at a time; several processes may each hold one over the same
// file, and the implementation arbitrates between them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/field.h"
#include "read/text.h"

namespace jet::sql {

using RowId = uint64_t;

struct ColumnInfo {
  std::string name;
  jet::Type type = jet::Type::kText;
  int size = 0;  // characters for text; bytes otherwise
  bool required = false;
  bool autonumber = false;
  bool allow_zero_length = true;                  // Text and Memo
  std::optional<std::string> default_value = {};  // an expression, as FieldDef gives it
};

struct IndexInfo {
  std::string name;
  std::vector<int> columns;  // positions in the table
  std::vector<bool> descending;
  bool unique = false;
  bool primary = false;
  bool ignore_nulls = false;
};

struct RelationInfo {
  std::string name;
  std::string table, foreign_table;  // primary side, foreign (many) side
  std::vector<std::string> columns, foreign_columns;
  bool cascade_update = false, cascade_delete = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;
};

// One table's rows at one version: ids[i] names rows[i], in the table's stored order.
struct TableData {
  TableDef def;
  uint64_t version = 0;
  std::vector<RowId> ids;
  std::vector<std::vector<jet::Value>> rows;
  uint64_t origin = 0;  // which read of its Storage made it (0: none), for RefreshTable
};

// What RefreshTable kept of a snapshot: rows [0, kept) are the rows that stood at those positions
// before, and only the columns marked in `changed` may hold other values now; rows from `kept` on
// are new or moved. `reread`: nothing was kept.
struct TableDelta {
  bool reread = true;
  size_t kept = 0;
  std::vector<bool> changed;  // by column position
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Table names in catalog order (user tables only).
  virtual std::vector<std::string> TableNames() = 0;
  // The table named `name` (letter case ignored) into *out; false when there is none.
  virtual bool ReadTable(const std::string& name, TableData* out) = 0;
  // Brings *data, a snapshot this Storage made of table `name` (the caller may have kept it in
  // step with its own writes), to the table's current version; *delta says what of it held. A
  // file storage decodes again only the rows of pages that changed; this default reads the whole
  // table. False when the table is gone (*data is then unspecified).
  virtual bool RefreshTable(const std::string& name, TableData* data, TableDelta* delta) {
    *delta = TableDelta();
    return ReadTable(name, data);
  }
  // The current version of a table; 0 when it does not exist.
  virtual uint64_t TableVersion(const std::string& name) = 0;

  // Adds a row (values by column position; Null in an autonumber column takes the next number)
  // and returns its id; *row receives the values as stored.
  virtual RowId Insert(const std::string& table, std::vector<jet::Value>* row) = 0;
  // Replaces the row `id` with *row (all columns); *row receives the values as stored.
  virtual void Update(const std::string& table, RowId id, std::vector<jet::Value>* row) = 0;
  virtual void Delete(const std::string& table, RowId id) = 0;

  virtual void CreateTable(const TableDef& def) = 0;
  virtual void CreateIndex(const std::string& table, const IndexInfo& index) = 0;
  virtual void CreateRelation(const RelationInfo& relation) = 0;
  virtual void AlterColumn(const std::string& table, const ColumnInfo& column) = 0;
  virtual void DropTable(const std::string& table) = 0;
  virtual void DropIndex(const std::string& table, const std::string& index) = 0;
  virtual std::vector<RelationInfo> Relations() = 0;

  // Brackets the reads of one statement: every table it reads then comes from one committed
  // state of the file (no other process commits in between). Nested calls are counted. No write
  // may be made inside the brackets.
  virtual void BeginRead() {}
  virtual void EndRead() {}

  // Transactions: nested BeginTrans/CommitTrans/Rollback as the workspace calls them.
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void Rollback() = 0;
};

// Holds a Storage's read brackets for a scope.
class ReadScope {
 public:
  explicit ReadScope(Storage* s) : s_(s) { s_->BeginRead(); }
  ~ReadScope() { Release(); }
  void Release() {
    if (s_) s_->EndRead();
    s_ = nullptr;
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Storage* s_;
};

}  // namespace jet::sql
