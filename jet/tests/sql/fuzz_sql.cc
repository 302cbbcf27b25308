// libFuzzer target over the SQL front end and executor: the input is a statement run against a
// small song base in memory, then the same text as FindFirst criteria. Only jet::Error may come
// out. Built with -DSINGARA_FUZZ=ON and clang; inputs that ever failed belong in the robustness test.
// scripts/fuzz.sh runs it with -max_len=65536: every seed in fuzz_seeds/ must fit (the replay test
// checks).
#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/status.h"
#include "sql/exec.h"
#include "sql/parser.h"
#include "sql_song_base_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace jet::sql;
  static jet::testing::MemoryBase base;
  static std::unique_ptr<Storage> storage = jet::testing::NewSqlSongBase(base);
  const std::string text(reinterpret_cast<const char*>(data), size);
  Snapshots snapshots(storage.get());
  storage->BeginTrans();  // every input starts from the same rows
  try {
    Statement st = ParseStatement(text);
    if (st.kind == Statement::Kind::kSelect)
      RunSelect(snapshots, *st.select);
    else
      RunAction(snapshots, st);
  } catch (const jet::Error&) {
  }
  storage->Rollback();
  try {
    ExprPtr e = ParseExpression(text);
    ResultSet rs;
    Statement q = ParseStatement(jet::testing::CommonQuery());
    rs = RunSelect(snapshots, *q.select);
    BindToResult(*e, rs);
  } catch (const jet::Error&) {
  }
  return 0;
}
