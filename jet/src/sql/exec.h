// Execution of parsed statements over a Storage.
//
// Snapshots keeps one database's tables as snapshots together with key maps (column value →
// rows), built when a statement first needs them and kept in step with the writes made through
// the same Snapshots; a write by anybody else shows as a new table version and the Storage brings
// the snapshot up to date (RefreshTable), the key maps of what did not change kept. Equality criteria on a
// column and the keys of joins go through these maps; a join walks its smaller side and probes the other by
// the joined column.
//
// RunSelect gives the whole result (rows and, for updatable sets, the id of each source row);
// RunAction runs INSERT, UPDATE, DELETE and the data definition statements and returns the
// number of rows it changed. Errors are jet::Error with the engine's numbers: 3078 unknown table,
// 3061 unknown names (taken as parameters, as Jet does), 3079 ambiguous names, 3464 type
// mismatch, and whatever the Storage raises for a refused write.
//
// Snapshots belongs to one thread; it must not outlive its Storage.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/ast.h"
#include "sql/key_index.h"
#include "sql/storage.h"

namespace jet::sql {

class CachedTable {
 public:
  TableData data;

  // Row positions (ascending) whose column `column` equals `value`; null when no row has it.
  const std::vector<uint32_t>* Lookup(int column, const jet::Value& value);
  // Positions of the rows whose column `column` lies between `lo` and `hi` (either may be Null:
  // no bound), in stored order. The kinds must be comparable (the caller checks).
  std::vector<uint32_t> Range(int column, const jet::Value& lo, bool lo_inclusive, const jet::Value& hi,
                              bool hi_inclusive);
  // Position of the row with id `id`, or -1.
  long Position(RowId id);
  void Changed(int column);  // forgets the key map of one column (-1: all)
  void Appended();           // the last row is new: extends the key maps built so far
  // The Storage brought `data` up to date (RefreshTable) from `before` rows: keeps the key maps
  // of what held, extends them by rows added at the end, forgets the rest.
  void Refreshed(size_t before, const TableDelta& delta);

 private:
  std::vector<std::unique_ptr<KeyIndex>> maps_;
  std::vector<std::unique_ptr<std::vector<uint32_t>>> sorted_;  // per column: non-null rows by value
  std::unordered_map<RowId, uint32_t> positions_;
};

class Snapshots {
 public:
  explicit Snapshots(Storage* storage) : storage_(storage) {}

  Storage* storage() const { return storage_; }

  // The current snapshot of a table; throws 3078 when there is none.
  std::shared_ptr<CachedTable> Table(const std::string& name);

  // Writes through the Storage, kept in step with the snapshots.
  RowId Insert(const std::string& table, std::vector<jet::Value>* row);
  void Update(const std::string& table, RowId id, std::vector<jet::Value> row);
  void Delete(const std::string& table, RowId id);
  void Forget() { cache_.clear(); }  // after data definition or a rollback

 private:
  Storage* storage_;
  std::unordered_map<std::string, std::shared_ptr<CachedTable>> cache_;  // by lower-case name
};

struct ResultColumn {
  std::string name;
  jet::Type type = jet::Type::kText;
  int size = 0;
  int source = -1;  // which source table the column reads, for plain columns; else -1
  int column = -1;  // its position in that table
  bool required = false;
};

struct ResultSet {
  std::vector<ResultColumn> columns;
  std::vector<std::vector<jet::Value>> rows;
  std::vector<std::string> sources;  // table names, by source number
  // Per row, per source: the id of the source row (0: none); rows × sources entries, empty when
  // the set is not updatable.
  std::vector<RowId> row_ids;
  RowId id(size_t row, size_t source) const { return row_ids[row * sources.size() + source]; }
  bool updatable = false;
};

ResultSet RunSelect(Snapshots& snapshots, Select& select);
int64_t RunAction(Snapshots& snapshots, Statement& statement);

// Binds a criteria expression against a result's columns (name, or table and name) for
// FindFirst and the record set filters; the expression then reads a row of the result as source 0.
// Unknown names throw 3070.
void BindToResult(Expr& e, const ResultSet& result);

}  // namespace jet::sql
