// Table snapshots for the SQL layer, read through the reader: the one way both file storages turn
// a table's rows into a sql::TableData.
//
// A SnapshotReader remembers, for the last snapshot it made of each table, what every data page's
// rows were decoded from: the bytes of that page and of every page its rows reached (overflow
// rows, long values), as they were. Read again after a commit — of this process or another — it
// takes every page again and compares it with what it remembers: the rows of a page whose bytes
// are all as they were are taken over from the snapshot before (decoding the same bytes under the
// same definition gives the same rows); only the rows of changed pages are decoded. A changed
// definition (columns, their places in the row) or a snapshot it did not make means a whole read.
//
// The caller reads under the lock that keeps commits out while it reads. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "jet/field.h"
#include "read/cell.h"
#include "read/pager.h"
#include "read/tabledef.h"
#include "read/text.h"
#include "sql/storage.h"

namespace jet::dao {

class SnapshotReader {
 public:
  // Reads the rows of `def` through `pager` into out->ids and out->rows, each row's values in the
  // order of `columns` (columns of `def`), and sets out->origin. When *out is the last snapshot
  // this reader made of the table, rows of unchanged pages are kept; *delta (when given) says what
  // was kept. Throws the reader's errors (3049, 3043); the table is then forgotten and *out is
  // left unspecified.
  void Read(Pager& pager, const TableDef& def, std::span<const Column* const> columns, const CodePage& text,
            sql::TableData* out, sql::TableDelta* delta = nullptr);

  // Forgets every table (the next Read of each is a whole one).
  void Clear() { tables_.clear(); }

 private:
  // The rows whose home is one data page.
  struct PageRows {
    uint32_t page = 0;
    size_t first = 0, count = 0;  // their positions in the snapshot
    std::vector<PageRef> read;    // the pages they were decoded from, each once, as they were
  };
  struct Memo {
    uint64_t origin = 0;
    std::string layout;  // what decoding depends on in the definition
    std::vector<sql::RowId> ids;
    std::vector<PageRows> pages;
  };

  static std::string Layout(const TableDef& def, std::span<const Column* const> columns);
  static bool Unchanged(Pager& pager, const PageRows& rows);

  std::map<uint32_t, Memo> tables_;  // by first definition page
  uint64_t reads_ = 0;
};

}  // namespace jet::dao
