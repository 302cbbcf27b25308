// The engine's one table of DAO numbers and texts: every entry is well formed, Raise fills it in,
// and a file and an in-memory base give the same text for the same refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "dao/open.h"
#include "jet/engine.h"
#include "jet/status.h"

namespace jet {
namespace {

namespace fs = std::filesystem;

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

// The same refusals on a base file and on an in-memory base carry the same texts.
TEST(ErrorTable, FileAndMemoryGiveOneText) {
  const fs::path dir = fs::temp_directory_path() / ("jet_errors_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  DBEngine engine;
  auto file =
      engine.DefaultWorkspace().CreateDatabase((dir / "t.mdb").string(), ";LANGID=0x0419;CP=1251;COUNTRY=0");
  auto memory = dao::OpenMemoryDatabase(engine.DefaultWorkspace(), "t.mdb");
  auto describe = [](auto&& f) {
    try {
      f();
    } catch (const Error& e) {
      return std::to_string(e.number()) + " " + e.description();
    }
    return std::string("no error");
  };
  for (Database* db : {file.get(), memory.get()}) {
    db->Execute("CREATE TABLE T (id LONG PRIMARY KEY, S TEXT(10) NOT NULL)");
    db->Execute("INSERT INTO T (id, S) VALUES (1, 'a')");
  }
  const char* statements[] = {
      "INSERT INTO T (id) VALUES (2)",             // required column left Null
      "INSERT INTO T (id, S) VALUES (1, 'b')",     // duplicate key
      "INSERT INTO T (id, S) VALUES (NULL, 'b')",  // Null in the primary key
  };
  for (const char* s : statements)
    EXPECT_EQ(describe([&] { file->Execute(s); }), describe([&] { memory->Execute(s); })) << s;
  EXPECT_EQ(describe([&] { file->Execute("INSERT INTO T (id) VALUES (2)"); }),
            "3314 " + ErrorText(Dao::kNullRequired, {"T.S"}));
  file->Close();
  memory->Close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace jet
