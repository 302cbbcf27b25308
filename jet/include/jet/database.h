// An open database: record sets, action queries and the definition of tables.
//
// Opened by Workspace::OpenDatabase or CreateDatabase. OpenRecordset gives a table-type,
// dynaset or snapshot record set over a table or a SELECT; Execute runs an action query (INSERT,
// UPDATE, DELETE or data definition) and sets RecordsAffected. Table names and field names match
// without regard to letter case.
//
// Ownership: every Recordset must be closed before its Database; the Database must be closed
// before its Workspace. One thread at a time; other processes may have the same file open and
// their committed changes are seen by the next record set or query.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/field.h"
#include "jet/recordset.h"

namespace jet {

class Workspace;
namespace sql {
class Storage;
class Snapshots;
struct ResultSet;
}  // namespace sql

// A field of a new table (CreateTableDef).
struct FieldDef {
  std::string name;
  jet::Type type = jet::Type::kText;
  int size = 0;  // characters for text (0: 255)
  bool required = false;
  bool autonumber = false;                        // Long only
  bool allow_zero_length = true;                  // Text and Memo: false refuses "" (3315)
  std::optional<std::string> default_value = {};  // an expression as Access stores it: 0, "", "text", True
};

// An index of a new or existing table (CreateIndex).
struct IndexDef {
  std::string name;
  std::vector<std::string> fields;
  bool primary = false;
  bool unique = false;
  bool ignore_nulls = false;
};

// A relationship: `foreign_table`.`foreign_fields` refer to `table`.`fields` (CreateRelation).
struct RelationDef {
  std::string name;
  std::string table, foreign_table;
  std::vector<std::string> fields, foreign_fields;
  bool cascade_update = false, cascade_delete = false;
};

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Name() const { return name_; }  // the file's path
  // Opened read-only: asked for, or the file may only be read (see Workspace::OpenDatabase).
  bool read_only() const { return read_only_; }

  // A record set over `source`: a table name or a SELECT statement. A table name opens a
  // table-type set by default, a statement a dynaset. Throws 3078 for an unknown table, the
  // parser's errors for a bad statement, 3061 for unknown names. Over a read-only database (or
  // through a read-only account) every set opens, and its writes fail with 3027 (3033).
  std::unique_ptr<Recordset> OpenRecordset(const std::string& source,
                                           RecordsetType type = RecordsetType::kDefault);

  // Runs an action query; returns and remembers the number of rows it changed. A SELECT throws
  // 3065; writes through an account without rights throw 3033, on a read-only database 3027.
  int64_t Execute(const std::string& sql);
  int64_t RecordsAffected() const { return records_affected_; }

  // Names of the user tables, in catalog order (the engine's own MSys tables left out).
  std::vector<std::string> TableNames();

  // Data definition (the same checks as the SQL forms).
  void CreateTableDef(const std::string& name, const std::vector<FieldDef>& fields,
                      const std::vector<IndexDef>& indexes = {});
  void CreateIndex(const std::string& table, const IndexDef& index);
  void CreateRelation(const RelationDef& relation);
  // The relationships of the base (its MSysRelationships), ordered by name.
  std::vector<RelationDef> Relations();

  // Closes the database. Record sets still open throw on use.
  void Close();

  // Internal: made by the workspace.
  Database(Workspace* ws, std::string name, std::unique_ptr<sql::Storage> storage, bool read_only,
           bool read_only_account);
  sql::Snapshots& snapshots();
  sql::Storage& storage();
  void CheckWrite(const std::string& table);  // 3027 / 3033 when writes to `table` are refused
  // Runs the source of a record set; settles a kDefault type.
  void RunSource(const std::string& source, RecordsetType* type, sql::ResultSet* result);
  void RunSourceWithin(const std::string& source, RecordsetType* type, sql::ResultSet* result);
  void CheckOpen() const;
  void Forget(Recordset* rs);
  void BeginTrans();
  void CommitTrans();
  void Rollback();

 private:
  Workspace* ws_;
  std::string name_;
  std::unique_ptr<sql::Storage> storage_;
  std::unique_ptr<sql::Snapshots> snapshots_;
  bool read_only_;
  bool read_only_account_;  // the account may read but not change this base
  std::vector<Recordset*> open_;
  int64_t records_affected_ = 0;
  bool closed_ = false;
};

}  // namespace jet
