// A record set: the rows of a table or a query, with a current record.
//
// Three kinds, as DAO has them: a table-type set (one table, in its stored order, updatable), a
// dynaset (a query's rows, updatable where a column comes straight from a table) and a snapshot
// (a read-only copy). The rows are taken when the set opens; changes made through the set show in
// it at once. RecordCount counts the rows visited so far and is exact after MoveLast, as in DAO.
//
// Errors: 3021 "No current record." when a field is read or a record edited at BOF/EOF; 3167
// "Record is deleted." for the current record after Delete; 3020 for Update without AddNew/Edit;
// 3027 for writes to a snapshot or a read-only database; 3033 for writes through an account that
// may only read; 3265 for an unknown field; 3070 for an unknown name in FindFirst criteria, 3077
// for criteria that do not parse; 3022 / 3201 / 3314 when the table refuses a row.
//
// A record set must be closed (or destroyed) before its Database. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/field.h"

namespace jet {

enum class RecordsetType { kDefault = 0, kTable = 1, kDynaset = 2, kSnapshot = 4 };

class Database;
class RecordsetImpl;

class Recordset {
 public:
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  RecordsetType Type() const;
  bool Updatable() const;

  // DAO's BOF and EOF (EOF is a C macro, hence the spelling).
  bool Bof() const;
  bool Eof() const;
  // Moves. MoveNext at EOF, MovePrevious at BOF, and MoveFirst/MoveLast on an empty set throw
  // 3021, as DAO's do; an empty set is at BOF and EOF both.
  void MoveFirst();
  void MoveLast();
  void MoveNext();
  void MovePrevious();
  // The zero-based position of the current record; setting it moves there (3001 when outside).
  long AbsolutePosition() const;
  void SetAbsolutePosition(long position);
  long RecordCount() const;

  // Finds the first / next / previous / last record for which `criteria` (a WHERE expression over
  // the set's fields) is true; NoMatch tells whether one was found. Without a match the current
  // record stays where it was. FindFirst and FindLast search the whole set, FindNext and
  // FindPrevious from the current record on.
  void FindFirst(const std::string& criteria);
  void FindNext(const std::string& criteria);
  void FindPrevious(const std::string& criteria);
  void FindLast(const std::string& criteria);
  bool NoMatch() const;

  // AddNew starts a new record (autonumber and unset fields are Null until Update); Edit copies the
  // current record into the edit buffer. Update writes the buffer; after AddNew the new record
  // joins the end of the set and the current record stays the one before AddNew. CancelUpdate
  // drops the buffer. Delete removes the current record; it stays current (its fields throw 3167)
  // until the next move.
  void AddNew();
  void Edit();
  void Update();
  void CancelUpdate();
  void Delete();
  // 0 no edit, 1 Edit, 2 AddNew (DAO's EditMode values).
  int EditMode() const;

  // Fields by name (any letter case; "Table.Field" for the qualified names of a join) or by
  // position. Throws 3265 when there is no such field.
  Field& Fields(const std::string& name);
  Field& Fields(int index);
  int FieldCount() const;

  // Runs the set's table or query again: rows added, changed or deleted since (by anybody) show;
  // the current record is the first. An edit in progress is dropped.
  void Requery();

  void Close();

  // Internal: made by the database.
  explicit Recordset(std::unique_ptr<RecordsetImpl> impl);
  RecordsetImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<RecordsetImpl> impl_;
};

}  // namespace jet
