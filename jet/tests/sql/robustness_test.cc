// Damaged statements and criteria: every mutation of the programs' query texts either runs or
// fails with a jet::Error — never a crash, a hang or another exception. (Run under the
// sanitizers by CI, this also checks that no text reads out of bounds.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "jet/status.h"
#include "sql/exec.h"
#include "sql/parser.h"
#include "sql_song_base_builder.h"

namespace jet::sql {
namespace {

std::vector<std::string> Seeds() {
  std::vector<std::string> seeds = {
      jet::testing::CommonQuery(),
      jet::testing::ChoiceQuery(),
      std::string(jet::testing::ExportQuery()) +
          " WHERE [Список песен].[Дата занесения в базу] > #5/8/1999# ORDER BY [Список песен].[Сервер], "
          "Исполнитель.[Исполнитель текст]",
      "SELECT DISTINCTROW Исполнитель.[Исполнитель текст] FROM  Исполнитель INNER JOIN [Список песен] ON "
      "Исполнитель.Исполнитель = [Список песен].Исполнитель ORDER BY Исполнитель.[Исполнитель текст]",
      "SELECT * FROM [Исполнитель] WHERE [Какому пункту принадлежит] = 1 AND Сервер = 1 ORDER BY "
      "[Исполнитель текст]",
      "SELECT Count(*) AS n, Max([Номер песни]) FROM [Список песен] WHERE [Название песни] LIKE '*[а-я]#?*' "
      "GROUP BY Сервер",
      "UPDATE [Список песен] SET Выбор = Not Выбор, Оценка = (Оценка + 1) Mod 5 WHERE Сервер IN (1, 2)",
      "DELETE [Список песен].* FROM [Список песен] WHERE [Номер песни] BETWEEN 1 AND 1000",
      "INSERT INTO Серверы ([Сервер ID], Описание) VALUES (9, 'Д''Артаньян' & \"x\")",
  };
  for (const std::string& s : jet::testing::SongBaseSchema()) seeds.push_back(s);
  return seeds;
}

TEST(Robustness, MutatedStatementsFailCleanly) {
  jet::testing::MemoryBase base;
  auto storage = jet::testing::NewSqlSongBase(base);
  Snapshots snapshots(storage.get());
  const std::vector<std::string> seeds = Seeds();
  const std::string alphabet = "[]().,'\"#*?=<>&+-/\\ ;!AaЯяЁё019\x80\xff";
  std::mt19937 rng(12345);
  int ran = 0, failed = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text.erase(at, 1 + rng() % 8);
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 3:
          text.resize(at);
          break;
      }
    }
    try {
      Statement st = ParseStatement(text);
      if (st.kind == Statement::Kind::kSelect)
        RunSelect(snapshots, *st.select);
      else if (st.kind != Statement::Kind::kDropTable)
        RunAction(snapshots, st);
      ++ran;
    } catch (const Error&) {
      ++failed;
    }
    try {
      ParseExpression(text);
    } catch (const Error&) {
    }
  }
  // Both outcomes must actually occur, or the mutations test nothing.
  EXPECT_GT(ran, 0);
  EXPECT_GT(failed, 0);
}

// The SQL fuzzer's seeds (deep chains, nesting, comma joins, too many tables, values past their
// ranges) each end as they are meant to, in every build and not only under the fuzzer: a seed that
// fails early for a reason of its own (a typo, a name the base lacks) would test nothing. Each fits
// the fuzzer's -max_len (scripts/fuzz.sh), or libFuzzer would cut it short.
TEST(Robustness, FuzzSeedsEndAsMeant) {
  constexpr size_t kFuzzMaxLen = 65536;
  const std::map<std::string, int> meant = {
      {"comma_join_cross.sql", 0},
      {"comma_join_keys.sql", 0},
      {"deep_from.sql", static_cast<int>(Dao::kQueryTooComplex)},
      {"deep_parentheses.sql", static_cast<int>(Dao::kQueryTooComplex)},
      {"long_or.sql", static_cast<int>(Dao::kQueryTooComplex)},
      {"long_sum.sql", static_cast<int>(Dao::kQueryTooComplex)},
      {"many_tables.sql", static_cast<int>(Dao::kQueryTooComplex)},
      {"mixed_join_where.sql", 0},
      {"nested_functions.sql", 0},
      {"overflow_date.sql", static_cast<int>(Dao::kNumericOverflow)},
      {"overflow_power.sql", static_cast<int>(Dao::kNumericOverflow)},
      {"instr_start.sql", 0},
      {"like_unclosed.sql", static_cast<int>(Dao::kInvalidPattern)},
      {"emoji_text.sql", 0},
      {"not_utf8.sql", static_cast<int>(Dao::kConversion)},
  };
  jet::testing::MemoryBase base;
  auto storage = jet::testing::NewSqlSongBase(base);
  Snapshots snapshots(storage.get());
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(SQL_FUZZ_SEEDS)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    seen.insert(name);
    EXPECT_LE(text.size(), kFuzzMaxLen) << name;
    ASSERT_TRUE(meant.count(name)) << name << ": a seed without its outcome here";
    int got = 0;
    storage->BeginTrans();
    try {
      Statement st = ParseStatement(text);
      if (st.kind == Statement::Kind::kSelect)
        RunSelect(snapshots, *st.select);
      else
        RunAction(snapshots, st);
    } catch (const Error& e) {
      got = e.number();
    }
    storage->Rollback();
    EXPECT_EQ(got, meant.at(name)) << name;
  }
  EXPECT_EQ(seen.size(), meant.size()) << SQL_FUZZ_SEEDS;
}

}  // namespace
}  // namespace jet::sql
