// The writer process the crash test kills: inserts rows into table "Crash" of the database
// given, one change at a time, and after each change returns prints "+ID" (inserted) or "-ID"
// (deleted) on standard output, unbuffered; before a delete it prints "?ID" (the row may go).
// Runs until killed.
//
// Usage: jet_write_crash_child FILE FIRST_ID
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jet/status.h"
#include "write/database.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using namespace jet::write;
  using jet::Value;
  auto report = [](char sign, int64_t id) {
    std::string line = sign + std::to_string(id) + "\n";
    if (::write(1, line.data(), line.size()) < 0) std::_Exit(3);
  };
  try {
    auto db = WritableMdb::Open(argv[1]);
    int64_t id = std::atoll(argv[2]);
    std::mt19937 rng(static_cast<uint32_t>(id));
    std::vector<std::pair<int64_t, RowId>> mine;
    for (;;) {
      if (mine.size() > 5 && rng() % 5 == 0) {
        size_t k = rng() % mine.size();
        report('?', mine[k].first);
        db->Delete("Crash", mine[k].second);
        report('-', mine[k].first);
        mine.erase(mine.begin() + static_cast<long>(k));
        continue;
      }
      std::string memo(rng() % 6000, static_cast<char>('a' + id % 26));
      if (rng() % 4 == 0) {
        // A few rows in one transaction: they land together.
        db->Begin();
        std::vector<std::pair<int64_t, RowId>> batch;
        for (int i = 0; i < 3; ++i, ++id)
          batch.emplace_back(id, db->Insert("Crash", {{"Id", Value::Int(id)},
                                                      {"Name", Value::Text("строка " + std::to_string(id))},
                                                      {"Memo", Value::Text(memo)}}));
        db->Commit();
        for (auto& b : batch) {
          report('+', b.first);
          mine.push_back(b);
        }
        continue;
      }
      RowId row = db->Insert("Crash", {{"Id", Value::Int(id)},
                                       {"Name", Value::Text("строка " + std::to_string(id))},
                                       {"Memo", Value::Text(memo)}});
      report('+', id);
      mine.emplace_back(id, row);
      ++id;
    }
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "crash child: %s\n", e.what());
    return 1;
  }
}
