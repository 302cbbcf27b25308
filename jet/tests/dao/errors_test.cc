// The engine's one table of DAO numbers and texts: every entry is well formed, Raise fills it in,
// and a file and an in-memory base give the same text for the same refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "jet/engine.h"
#include "jet/status.h"
#include "memory_base.h"

namespace jet {
namespace {

TEST(ErrorTable, EachNumberOnceWithWellFormedPlaceholders) {
  int last = -1;
  for (const ErrorEntry& e : ErrorTable()) {
    const int n = static_cast<int>(e.number);
    EXPECT_GT(n, last) << "out of order or twice: " << n;
    last = n;
    const std::string text = e.text;
    ASSERT_FALSE(text.empty()) << n;
    // Placeholders are {1}..{k}, each used, none skipped; no other braces.
    std::set<int> used;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '{') {
        EXPECT_NE(text[i], '}') << n;
        continue;
      }
      ASSERT_LT(i + 2, text.size()) << n;
      ASSERT_TRUE(text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') << n << ": " << text;
      used.insert(text[i + 1] - '0');
      i += 2;
    }
    if (!used.empty()) {
      EXPECT_EQ(*used.rbegin(), static_cast<int>(used.size())) << n << ": " << text;
    }

    // Raise gives the number, the filled text and the detail.
    std::vector<std::string> args;
    for (size_t a = 1; a <= used.size(); ++a) args.push_back("<" + std::to_string(a) + ">");
    std::string want = text;
    for (size_t a = 1; a <= used.size(); ++a)
      for (size_t at; (at = want.find("{" + std::to_string(a) + "}")) != std::string::npos;)
        want.replace(at, 3, args[a - 1]);
    try {
      switch (args.size()) {
        case 0:
          Raise(e.number, {}, "where");
        case 1:
          Raise(e.number, {args[0]}, "where");
        default:
          Raise(e.number, {args[0], args[1]}, "where");
      }
    } catch (const Error& err) {
      EXPECT_EQ(err.number(), n);
      EXPECT_EQ(err.description(), want);
      EXPECT_EQ(err.detail(), "where");
      EXPECT_EQ(std::string(err.what()), want + " [where]");
    }
  }
}

TEST(ErrorTable, UnknownNumberAndMissingArguments) {
  EXPECT_EQ(ErrorText(static_cast<Dao>(1234)), "Error 1234");
  EXPECT_EQ(ErrorText(Dao::kNoSuchTable, {}).find('{'), std::string::npos);
  EXPECT_EQ(ErrorText(Dao::kFileNotFound, {"a.mdb"}), "Couldn't find file 'a.mdb'.");
}

// Refusals on a base file carry the texts of the error table.
TEST(ErrorTable, FileRefusalsCarryTheTableTexts) {
  jet::testing::MemoryBase base;
  DBEngine engine(&base.env);
  auto file = engine.DefaultWorkspace().CreateDatabase(base.path, jet::testing::kRussianLocale);
  auto describe = [](auto&& f) {
    try {
      f();
    } catch (const Error& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
    return std::string("no error");
  };
  file->Execute("CREATE TABLE T (id LONG PRIMARY KEY, S TEXT(10) NOT NULL)");
  file->Execute("INSERT INTO T (id, S) VALUES (1, 'a')");
  const struct {
    const char* statement;
    std::string want;
  } cases[] = {
      {"INSERT INTO T (id) VALUES (2)", "3314 " + ErrorText(Dao::kNullRequired, {"T.S"})},
      {"INSERT INTO T (id, S) VALUES (1, 'b')", "3022 " + ErrorText(Dao::kDuplicateKey)},
      {"INSERT INTO T (id, S) VALUES (NULL, 'b')", "3314 " + ErrorText(Dao::kNullRequired, {"T.id"})},
  };
  for (const auto& c : cases) EXPECT_EQ(describe([&] { file->Execute(c.statement); }), c.want) << c.statement;
  file->Close();
}

}  // namespace
}  // namespace jet
