// A consistency check of a whole Jet 4 database, for `jetdb check` and the tests of the writer.
//
// Verifies page types, the global and per-table usage maps, each table's row count against its
// rows, that every row and long value decodes, every index against the rows (entries in order, one
// per row, no duplicates in unique indexes), and that every enforced relationship holds. Indexes
// whose keys this engine cannot compute (another sort order) are checked for order and for
// pointing at live rows only. Reads under the shared lock; never writes except to roll back a hot
// journal when it opens the file.
#pragma once

#include <string>
#include <vector>

#include "env.h"

namespace jet::write {

struct CheckReport {
  std::vector<std::string> problems;  // empty: no damage found
  std::vector<std::string> notes;     // what was checked and what was skipped
  size_t tables = 0;
  size_t rows = 0;
  size_t index_entries = 0;
};

// Checks the database at `path`. Throws jet::Error only when the file cannot be opened at all
// (missing, wrong password, not a Jet file); every damage found inside goes to the report.
CheckReport CheckDatabase(const std::string& path, const std::string& password = {},
                          Env* env = Env::Default());

}  // namespace jet::write
