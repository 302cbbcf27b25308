// The state behind a Recordset: the result rows, the current position, the edit buffer and the
// key maps of FindFirst. Internal to the data-access objects.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/field.h"
#include "jet/recordset.h"
#include "sql/ast.h"
#include "sql/exec.h"

namespace jet {

class RecordsetImpl {
 public:
  RecordsetImpl(Database* db, RecordsetType type, sql::ResultSet rs);
  void Reset(sql::ResultSet rs);  // new rows; back to the first

  // Field access for jet::Field.
  const sql::ResultColumn& column(int i) const { return rs_.columns[static_cast<size_t>(i)]; }
  const jet::Value& ValueAt(int i) const;
  void SetValueAt(int i, jet::Value v);

  Database* db_;
  std::string source_;  // the table name or statement it was opened over
  RecordsetType type_;
  sql::ResultSet rs_;
  std::vector<bool> deleted_;
  long deleted_count_ = 0;
  std::vector<Field> fields_;
  long pos_ = -1;      // -1 BOF, rows EOF
  long visited_ = -1;  // highest position reached
  long added_ = 0;     // rows added beyond the visited part
  bool current_deleted_ = false;
  int edit_mode_ = 0;
  std::vector<jet::Value> buffer_;
  long before_add_ = -1;
  bool no_match_ = true;
  bool closed_ = false;
  int write_source_ = -1;  // the table that AddNew and Delete write

  std::unordered_map<std::string, sql::ExprPtr> criteria_;  // parsed and bound FindFirst texts
  std::vector<std::unique_ptr<sql::KeyIndex>> keys_;

  void CheckOpen() const;
  void CheckCurrent() const;
  void CheckWritable() const;
  long Live() const { return static_cast<long>(rs_.rows.size()) - deleted_count_; }
  void Visit();
  long NextLive(long from, int step) const;
  void Find(const std::string& criteria, long start, int step);
  const std::vector<uint32_t>* KeyRows(int column, const jet::Value& value);
  void Forget(int column);
};

}  // namespace jet
