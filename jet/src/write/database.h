// The write side of the Jet engine: creating Jet 4 databases and tables, and changing rows,
// indexes and relationships in them, Access-compatibly.
//
// WritableMdb opens one database file for reading and writing. Every change is atomic and
// durable on its own (its own transaction), or part of an explicit Begin()/Commit() transaction
// that lands whole or not at all (see pager.h, journal.h). A failed change leaves the database as
// it was before the change; inside an explicit transaction only Rollback() is allowed after an
// I/O failure. Indexes, usage maps, row counts and AutoNumber counters are kept in step with the
// rows; unique indexes, required columns and enforced relationships are checked before anything
// is written (DAO errors 3022, 3314, 3315, 3201, 3200). A table with an index this engine cannot
// keep right stays readable here, but writing to it is refused (3251) with the reason.
//
// Called by the SQL layer and the DAO-style objects; one thread at a time per object. Several
// processes may open the same file: writers take turns under the file lock and see each other's
// commits. The lock is per open file, so a second object over the same file in the same thread
// waits (for ever) while the first one holds a transaction open: keep one object per file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env.h"
#include "jet/field.h"
#include "read/catalog.h"
#include "read/pager.h"
#include "read/row.h"
#include "read/tabledef.h"
#include "read/text.h"
#include "write/index_tree.h"
#include "write/pager.h"
#include "write/properties.h"
#include "write/tabledef.h"
#include "write/usage_map.h"

namespace jet::write {

using RowId = uint32_t;  // page << 8 | row of the row's home slot; stable for the row's life

// A row's values by column name (any letter case); columns left out are Null or take their
// default.
using NamedValues = std::vector<std::pair<std::string, Value>>;

struct ColumnSpec {
  std::string name;
  uint8_t type = kLong;     // kBool ... kMemo
  uint16_t size = 0;        // Text: characters (1-255)
  bool autonumber = false;  // Long Integer only
  bool required = false;
  bool allow_zero_length = true;             // Text and Memo
  std::optional<std::string> default_value;  // an expression: 0, "", "text", True
};

struct IndexSpec {
  std::string name;
  std::vector<std::pair<std::string, bool>> columns;  // column name, ascending
  bool primary = false;
  bool unique = false;
  bool ignore_nulls = false;
};

struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;
};

struct RelationshipSpec {
  std::string name;
  std::string primary_table;
  std::vector<std::string> primary_columns;
  std::string foreign_table;
  std::vector<std::string> foreign_columns;
  bool cascade_update = false;
  bool cascade_delete = false;
};

// The engine's own catalog tables (MSysObjects, MSysACEs, MSysQueries, MSysRelationships): only
// the engine writes them; rows, indexes and columns of them are refused to callers with 3027.
bool IsEngineCatalog(const std::string& table);
void RefuseCatalogWrite(const std::string& table);
// Jet's rule for the names of tables, columns, indexes and relationships: 1-64 characters, no
// leading blank, no control characters, none of . ! ` [ ]. Throws 3125 otherwise.
void CheckObjectName(const std::string& name);
// The lowest logical index number that neither a real index nor a logical one holds.
uint32_t FreeLogicalNumber(const TableDef& def);

class WritableMdb {
 public:
  // Creates a new Jet 4 database at `path`. `locale` is DAO's: ";LANGID=0x0419;CP=1251;COUNTRY=0",
  // optionally followed by ";pwd=" and a password (at most 20 characters). Throws 3204 when the
  // file exists, 3043 / 3035 on I/O failure (no file is left behind then).
  static void Create(const std::string& path, const std::string& locale, Env* env = Env::Default());

  // Opens an existing Jet 4 database. Throws 3024 when missing, 3031 on a wrong password, 3343
  // for other formats (Jet 3 files are not written by this engine), 3049 when damaged.
  static std::unique_ptr<WritableMdb> Open(const std::string& path, const std::string& password = {},
                                           Env* env = Env::Default());

  ~WritableMdb();

  // Whether the file could only be opened for reading (its permissions or file system refused
  // writing): every change then fails.
  bool read_only() const { return read_only_; }

  // --- Schema -------------------------------------------------------------------------------
  void CreateTable(const TableSpec& shape);
  void CreateIndex(const std::string& table, const IndexSpec& shape);
  void CreateRelationship(const RelationshipSpec& shape);
  // Makes Text column `column` hold `chars` characters (only ever more).
  void WidenText(const std::string& table, const std::string& column, uint16_t chars);

  std::vector<std::string> TableNames(bool with_system = false);
  TableDef Definition(const std::string& table);
  ColumnProps Properties(const std::string& table, const std::string& column);

  // --- Rows ---------------------------------------------------------------------------------
  // Inserts a row; columns left out take their default (AutoNumber: the next number).
  RowId Insert(const std::string& table, const NamedValues& values);
  void Update(const std::string& table, RowId row, const NamedValues& values);
  void Delete(const std::string& table, RowId row);
  // How many rows cascades have changed or deleted so far: a caller that keeps copies of rows
  // learns that a change reached rows it did not name.
  uint64_t CascadedRows() const { return cascaded_rows_; }
  // The row's values in column-number order. Throws 3021 when there is no such row.
  std::vector<Value> Get(const std::string& table, RowId row);
  // Every row in storage order; `fn` returns false to stop.
  void Scan(const std::string& table, const std::function<bool(RowId, const std::vector<Value>&)>& fn);
  // Runs `fn` on one consistent state of the file with the reader's view of `table`: the pages as
  // they stand (an open transaction's changes included), the definition, and its columns in the
  // order Get and Scan give values. For readers that decode rows themselves (snapshots).
  void ReadRows(const std::string& table,
                const std::function<void(jet::Pager&, const jet::TableDef&,
                                         std::span<const jet::Column* const>, const jet::CodePage&)>& fn);
  // The rows whose key in index `index` (logical name) equals `values` (one per key column).
  std::vector<RowId> Seek(const std::string& table, const std::string& index,
                          const std::vector<Value>& values);

  // --- Transactions -------------------------------------------------------------------------
  void Begin();
  void Commit();
  void Rollback();
  bool in_transaction() const { return user_txn_; }
  // A transaction nested in the open one (DAO's nested BeginTrans): Savepoint starts it;
  // RollbackToSavepoint undoes what it changed, keeping the outer transaction's changes;
  // ReleaseSavepoint ends it, its changes now part of the outer transaction.
  void Savepoint();
  void RollbackToSavepoint();
  void ReleaseSavepoint();

  // Runs `fn` on one consistent state of the file (under the shared lock), for readers that make
  // many calls, like the checker.
  void ReadConsistent(const std::function<void()>& fn) { Read(fn); }

  const std::string& path() const { return path_; }
  Pager& pager() { return *pager_; }

 private:
  // A table as kept in memory between changes.
  struct TableState {
    TableDef def;
    std::string name;
    std::map<std::string, ColumnProps> props;      // folded column name
    std::vector<const ColumnProps*> column_props;  // by column index, null for none; built on use
    const ColumnProps* PropsOf(size_t column);
    std::optional<std::string> unwritable;  // why writes are refused
    uint32_t data_hint = 0;                 // a data page with room, 0 unknown
    std::map<uint16_t, uint32_t> lv_hint;   // column -> LVAL page with room
    // The reader's view of the definition, made on use and dropped when the definition changes.
    std::unique_ptr<jet::TableDef> read_def;
    std::vector<const jet::Column*> read_columns;  // by column index
  };
  WritableMdb(Env* env, std::string path);

  // Runs `fn` as one change: its own transaction, or a part of the user's.
  void Change(const std::function<void()>& fn);
  // Runs `fn` reading a consistent state.
  void Read(const std::function<void()>& fn);
  void Refreshed(bool current);
  void DropCaches();

  TableState& Table(const std::string& name);
  TableState& TableAt(uint32_t page);
  void LoadCatalog();
  void CheckWritable(TableState& t);

  RowId InsertRow(TableState& t, std::vector<Value> values, bool check_refs);
  // `old`: the row's values as stored now.
  void UpdateRow(TableState& t, RowId row, std::vector<Value> values, const std::vector<Value>& old,
                 int depth);
  void DeleteRow(TableState& t, RowId row, int depth);
  // The foreign-side real index of `child` that logical index `l` of `t` (the primary side) links to.
  const RealIndex& ForeignIndexOf(const TableState& t, const LogicalIndex& l, const TableState& child);
  [[noreturn]] void ThrowRelatedRecords(const TableState& child);
  std::vector<Value> Complete(TableState& t, const NamedValues& values, bool for_insert);
  void Validate(TableState& t, const std::vector<Value>& values);
  // `only`, when given: the real indexes to check, to add to or to remove from (by position).
  void CheckUnique(TableState& t, const std::vector<Value>& values, std::optional<RowId> self,
                   const std::vector<bool>* only = nullptr);
  void CheckReferences(TableState& t, const std::vector<Value>& values, const std::vector<Value>* old);
  void AddIndexEntries(TableState& t, const std::vector<Value>& values, RowId row,
                       const std::vector<bool>* only = nullptr);
  void RemoveIndexEntries(TableState& t, const std::vector<Value>& values, RowId row,
                          const std::vector<bool>* only = nullptr);

  // Reading, through the reader: the writer's pages as they stand, the reader's view of a table,
  // a row's values.
  jet::Pager& Reader();
  const jet::TableDef& ReadDef(TableState& t);
  std::vector<Value> RowValues(TableState& t, jet::RowDecoder& row);
  // Writes `t`'s definition back (inside a transaction).
  void StoreDef(TableState& t);

  // Row storage.
  std::vector<Value> DecodeAt(TableState& t, RowId row);
  RowId PlaceRow(TableState& t, const Bytes& data, uint16_t flags);
  void RewriteSlot(uint32_t page, uint32_t row, uint16_t flags, const Bytes& data, bool lval);
  Bytes EncodeWithLongValues(TableState& t, const std::vector<Value>& values);
  Bytes StoreLongValue(TableState& t, const Column& c, const Bytes& data);
  // Frees the long values the row (its bytes, stored at `where`) keeps outside itself.
  void FreeLongValues(TableState& t, std::span<const std::byte> row_bytes, RowId where);
  uint32_t NewMapRow();
  uint32_t NewDataPage(TableState& t, bool lval, const LongValueMaps* lv);
  std::vector<Value> ValuesOf(TableState& t, const NamedValues& values);

  // Catalog.
  uint32_t CreateTableAt(const TableSpec& shape, uint32_t page, bool system);
  void AddCatalogRow(const std::string& name, int32_t id, int32_t parent, int16_t type, uint32_t flags,
                     const Bytes& owner, const Bytes& lvprop);
  int32_t NextObjectId();
  void BuildIndex(TableState& t, size_t real);
  // Numbers the real and logical indexes of `t` as Access does (see catalog.cc).
  void NumberIndexes(TableState& t);
  void CreateSystemObjects();

  Env* env_;
  bool read_only_ = false;
  std::string path_;
  std::unique_ptr<Pager> pager_;
  std::unique_ptr<PagerSource> bridge_;
  std::unique_ptr<jet::Pager> reader_;
  jet::CodePage code_page_;  // Jet 4 text is Unicode: only for the reader's interface
  std::unique_ptr<UsageMaps> maps_;
  bool user_txn_ = false;
  bool poisoned_ = false;
  uint32_t map_page_ = 0;  // the page new usage-map rows go to, 0 for a new one
  uint64_t cascaded_rows_ = 0;
  Bytes owner_;                                       // the Owner of user objects, as MSysDb has it
  std::map<std::string, uint32_t> catalog_;           // folded name -> definition page
  std::map<std::string, std::string> names_;          // folded name -> name as stored
  std::vector<std::pair<std::string, bool>> listed_;  // tables in catalog order; whether system or hidden
  std::map<uint32_t, std::unique_ptr<TableState>> tables_;
  IndexPageCache index_cache_;
  bool catalog_loaded_ = false;
  int reading_ = 0;
};

}  // namespace jet::write
