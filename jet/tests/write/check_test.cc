// The checker: files as Access left them pass; each kind of damage is found and named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "jet/status.h"
#include "test_support.h"
#include "write/database.h"
#include "write/index_tree.h"
#include "write/page_rows.h"
#include "write/usage_map.h"

namespace jet::write {
namespace {

using testing::ScratchDir;

TEST(Check, CorpusFilesAsAccessLeftThemPass) {
  SINGARA_REQUIRE_CORPUS();
  for (const auto& entry : std::filesystem::directory_iterator(::singara::testing::CorpusDir())) {
    if (entry.path().extension() != ".mdb") continue;
    std::string name = entry.path().filename().string();
    // The name alone decides the password, so a protected corpus file must have "with-password" in
    // its name to be opened with one.
    std::string password = name.find("with-password") != std::string::npos ? "password" : "";
    SCOPED_TRACE(name);
    ScratchDir dir;
    testing::ExpectClean(dir.Corpus(name), password);
  }
}

// A small base whose damage each case makes in its own way.
std::string MakeBase(const ScratchDir& dir) {
  // The file lives in the caller's scratch directory, so it is usable only as long as that
  // directory object is.
  std::string file = dir.File("d.mdb");
  WritableMdb::Create(file, ";LANGID=0x0419;CP=1251;COUNTRY=0");
  auto db = WritableMdb::Open(file);
  ColumnSpec n;
  n.name = "N";
  n.type = kLong;
  ColumnSpec m;
  m.name = "M";
  m.type = kMemo;
  IndexSpec pk;
  pk.name = "PrimaryKey";
  pk.primary = true;
  pk.columns = {{"N", true}};
  db->CreateTable({"T", {n, m}, {pk}});
  // Keys run from 0 to 49. A memo of 5000 characters cannot fit in a 4096-byte page, so the row
  // holds only a pointer to it, which the "long value" case below relies on.
  for (int64_t i = 0; i < 50; ++i)
    db->Insert("T", {{"N", Value::Int(i)}, {"M", Value::Text(std::string(5000, 'm'))}});
  return file;
}

TEST(Check, EachDamageIsFound) {
  struct Case {
    const char* name;
    const char* expect;  // a part of the problem's text
    // Runs inside a pager transaction that the loop opens and commits, so a case only edits pages
    // and leaves Begin and Commit alone.
    std::function<void(WritableMdb&, Pager&, const TableDef&)> damage;
  } cases[] = {
      {"row count", "definition counts",
       [](WritableMdb&, Pager& p, const TableDef& def) {
         // The definition passed in is const, so a fresh copy is read and changed: 50 rows become
         // 51 in the stored count while the rows stay as they are.
         TableDef d = ReadTableDef(p, def.page);
         d.row_count += 1;
         StoreTableDefCounts(p, d);
       }},
      {"index entry", "does not match the rows",
       [](WritableMdb&, Pager& p, const TableDef& def) {
         UsageMaps maps(p);
         IndexTree tree(p, maps, def.page, def.real[0]);
         auto all = tree.All();
         // Takes the eleventh entry out of the primary key's tree but leaves its row in the table,
         // so 49 entries face 50 rows.
         tree.Remove(all.at(10).key, all.at(10).row);
       }},
      {"owned map", "definition counts",
       [](WritableMdb&, Pager& p, const TableDef& def) {
         UsageMaps maps(p);
         // Only the map's bit is cleared; the page and its rows stay. The damage is expected to
         // show as a row count that disagrees with the definition, hence the same text as in the
         // first case.
         maps.Set(def.owned_map, maps.Pages(def.owned_map).front(), false);
       }},
      {"long value", "long value",
       [](WritableMdb& db, Pager& p, const TableDef&) {
         RowId row = 0;
         db.Scan("T", [&](RowId id, const std::vector<Value>&) {
           row = id;
           return false;
         });
         // Point the row's memo at a row that is not there.
         auto page = p.Mutable(row >> 8);
         // A RowId holds the page above its low 8 bits and the slot within them: 0x1203 is slot 3
         // of page 0x12.
         auto slot = FindRow(page, row & 0xFF);
         size_t memo = slot->start + 2 + 4;  // past the column count and the fixed area
         // The low byte of the pointer is the row on the target page. Only that byte changes, so
         // 0x2A00 becomes 0x2AFE: the same page, but row 254.
         Put32(page, memo + 4, (Get32(page, memo + 4) & ~0xFFu) | 0xFE);
       }},
      {"global map", "marks free",
       [](WritableMdb&, Pager& p, const TableDef& def) {
         UsageMaps maps(p);
         // A set bit in the global map means a free page, while this one is still the root of the
         // primary key's tree.
         maps.Set(kGlobalMap, def.real[0].root, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string file = MakeBase(dir);
    {
      // The inner scope closes the database before the checker opens the same file.
      auto db = WritableMdb::Open(file);
      TableDef def = db->Definition("T");
      db->pager().Begin();
      c.damage(*db, db->pager(), def);
      db->pager().Commit();
    }
    CheckReport r = CheckDatabase(file);
    std::string all;
    for (const auto& p : r.problems) all += p + "\n";
    // One kind of damage may raise several problems, so the expected text may be in any of them.
    EXPECT_NE(all.find(c.expect), std::string::npos) << all;
    std::string tool = std::string(SINGARA_BIN_DIR) + "/jetdb";
    if (std::filesystem::exists(tool)) {
      int status = 0;
      testing::Run(testing::Quote(tool) + " check " + testing::Quote(file) + " >/dev/null 2>&1", &status);
      EXPECT_EQ(status, 1);
    }
  }
}

// What is not a Jet database at all fails the check with 3343 (exit 1), never passes as an
// empty Jet 3 file; a Jet file cut short is damage (3049).
TEST(Check, FilesThatAreNotJetDatabasesFail) {
  ScratchDir dir;
  std::string jet4(4096, '\0');
  {
    const std::string made = dir.File("made.mdb");
    WritableMdb::Create(made, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    std::ifstream in(made, std::ios::binary);
    in.read(jet4.data(), 4096);
  }
  struct Case {
    const char* name;
    std::string bytes;
    int error;
  } cases[] = {
      {"empty", "", 3343},
      {"zeros", std::string(1 << 20, '\0'), 3343},
      {"text", "just a text file\nwith two lines\n", 3343},
      {"a Jet page cut short", jet4.substr(0, 1000), 3049},
  };
  const std::string tool = std::string(SINGARA_BIN_DIR) + "/jetdb";
  for (const Case& c : cases) {
    const std::string file = dir.File(std::string(c.name) + ".mdb");
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the check reads it.
    std::ofstream(file, std::ios::binary) << c.bytes;
    // Stays 0 if the check returns normally, which fails the case, since each expected number is
    // nonzero.
    int error = 0;
    try {
      CheckDatabase(file);
    } catch (const Error& e) {
      error = e.number();
    }
    EXPECT_EQ(error, c.error) << c.name;
    if (!std::filesystem::exists(tool)) continue;
    int status = 0;
    const std::string err =
        testing::Run(testing::Quote(tool) + " check " + testing::Quote(file) + " 2>&1", &status);
    EXPECT_EQ(status, 1) << c.name << ": " << err;
    EXPECT_NE(err.find("error " + std::to_string(c.error)), std::string::npos) << c.name << ": " << err;
  }
}

// Bytes changed at random in copies of sound files: the checker and the writer report damage as
// errors, never crash or read out of bounds (the sanitizer build watches).
TEST(Check, DamagedFilesAreReportedNeverCrash) {
  ScratchDir dir;
  std::mt19937 rng(99);
  std::vector<std::string> sources = {MakeBase(dir)};
  if (::singara::testing::HaveCorpus() || ::singara::testing::Required())
    sources.push_back(dir.Corpus("indexTestV2000.mdb"));
  else
    std::printf("%s: only the made base is damaged\n", ::singara::testing::CorpusMissingText().c_str());
  for (const std::string& source : sources) {
    std::string base = testing::Run("cat " + testing::Quote(source));
    ASSERT_GT(base.size(), 8192u);
    size_t damaged = 0;
    for (int round = 0; round < 120; ++round) {
      std::string bytes = base;
      // One to 16 bytes are overwritten, all past the first 4096, so the header page stays intact
      // and the damage falls in the pages behind it.
      for (int k = 1 + static_cast<int>(rng() % 16); k > 0; --k)
        bytes[4096 + rng() % (bytes.size() - 4096)] = static_cast<char>(rng());
      std::string file = dir.File("fuzzed.mdb");
      // Each round reuses the file name, and a journal left by the previous round would belong to
      // other contents.
      std::filesystem::remove(file + "-journal");
      {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
      }
      try {
        damaged += !CheckDatabase(file).problems.empty();
        auto db = WritableMdb::Open(file);
        for (const auto& t : db->TableNames()) {
          // A refused insert ends only that table's attempt, so the remaining tables are still
          // tried; it does not count as noticed damage.
          try {
            db->Insert(t, {});
          } catch (const Error&) {
          }
        }
      } catch (const Error&) {
        ++damaged;
      }
    }
    EXPECT_GT(damaged, 0u) << "changes in the structures must be noticed";
  }
}

}  // namespace
}  // namespace jet::write
