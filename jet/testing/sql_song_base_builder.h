// The song base of sql_song_base.h built through the SQL layer itself, its statements parsed and
// run one by one, in a base file on `base`'s in-memory file system. The SQL robustness test and
// the SQL fuzzer both start from it; `base` must outlive the storage.
#pragma once

#include <memory>
#include <string>

#include "memory_base.h"
#include "sql/exec.h"
#include "sql/parser.h"
#include "sql/storage.h"
#include "sql_song_base.h"

namespace jet::testing {

inline std::unique_ptr<sql::Storage> NewSqlSongBase(MemoryBase& base) {
  auto storage = base.OpenStorage();
  sql::Snapshots snapshots(storage.get());
  for (const auto* statements : {&SongBaseSchema(), &SongBaseRows()})
    for (const std::string& text : *statements) {
      sql::Statement st = sql::ParseStatement(text);
      sql::RunAction(snapshots, st);
    }
  return storage;
}

}  // namespace jet::testing
