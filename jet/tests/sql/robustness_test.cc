// Damaged statements and criteria: every mutation of the programs' query texts either runs or
// fails with a jet::Error — never a crash, a hang or another exception. (Run under the
// sanitizers by CI, this also checks that no text reads out of bounds.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "jet/status.h"
#include "memory_base.h"
#include "song_base.h"
#include "sql/exec.h"
#include "sql/parser.h"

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
  auto storage = base.OpenStorage();
  Catalog catalog(storage.get());
  for (const std::string& s : jet::testing::SongBaseSchema()) {
    Statement st = ParseStatement(s);
    RunAction(catalog, st);
  }
  for (const std::string& s : jet::testing::SongBaseRows()) {
    Statement st = ParseStatement(s);
    RunAction(catalog, st);
  }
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
        RunSelect(catalog, *st.select);
      else if (st.kind != Statement::Kind::kDropTable)
        RunAction(catalog, st);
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

// The SQL fuzzer's seeds (deep chains, nesting, comma joins, too many tables) run or fail with a
// jet::Error in every build, not only under the fuzzer.
TEST(Robustness, FuzzSeedsRunOrFailCleanly) {
  jet::testing::MemoryBase base;
  auto storage = base.OpenStorage();
  Catalog catalog(storage.get());
  for (const std::string& s : jet::testing::SongBaseSchema()) {
    Statement st = ParseStatement(s);
    RunAction(catalog, st);
  }
  for (const std::string& s : jet::testing::SongBaseRows()) {
    Statement st = ParseStatement(s);
    RunAction(catalog, st);
  }
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SQL_FUZZ_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++seen;
    try {
      Statement st = ParseStatement(text);
      if (st.kind == Statement::Kind::kSelect)
        RunSelect(catalog, *st.select);
      else
        RunAction(catalog, st);
    } catch (const Error&) {
    }
  }
  EXPECT_GT(seen, 0) << SQL_FUZZ_SEEDS;
}

}  // namespace
}  // namespace jet::sql
