// The song base of sql_song_base.h built in memory through the SQL layer itself: its statements
// parsed and run one by one. The SQL robustness test and the SQL fuzzer both start from it.
#pragma once

#include <memory>
#include <string>

#include "sql/exec.h"
#include "sql/parser.h"
#include "sql/storage.h"
#include "sql_song_base.h"

namespace jet::testing {

inline std::unique_ptr<sql::Storage> NewSqlSongBase() {
  auto storage = sql::NewMemoryStorage();
  sql::Catalog catalog(storage.get());
  for (const auto* statements : {&SongBaseSchema(), &SongBaseRows()})
    for (const std::string& text : *statements) {
      sql::Statement st = sql::ParseStatement(text);
      sql::RunAction(catalog, st);
    }
  return storage;
}

}  // namespace jet::testing
