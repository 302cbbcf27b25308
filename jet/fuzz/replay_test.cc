// Replays what the fuzzer found and damages every corpus file in a few hundred reproducible ways:
// each image must either read whole or be refused with jet::Error, never crash, hang or throw
// anything else. The untouched corpus files must read whole.
//
// Damage: cuts at any length, zeroed pages, flipped bytes, boundary values written over fields,
// one page copied over another (loops in page chains). Most of it lands on the first pages, where
// the header, the global usage map and the catalog live, and on definition, index and usage-map
// pages. The cases are drawn from a seeded
// generator, so a failure names a case that replays the same everywhere.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/status.h"
#include "mdb.h"
#include "read_all.h"
#include "test_resources.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

constexpr int kMutationsPerFile = 300;
constexpr unsigned kSecondsPerCase = 60;

// The case being read, for the last words of a crash or a hang.
char g_case[256] = "";

void SayCase() {
  const char head[] = "\n*** while reading: ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, g_case, strlen(g_case));
  ignored = write(2, "\n", 1);
  (void)ignored;
}

void OnFatalSignal(int sig) {
  SayCase();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallLastWords() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGALRM}) signal(sig, OnFatalSignal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SayCase);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ListFiles(const std::string& dir, bool (*wanted)(const std::string&)) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && wanted(n)) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsDatabase(const std::string& n) {
  return n.size() > 4 && (n.ends_with(".mdb") || n.ends_with(".accdb"));
}
bool IsInput(const std::string& n) { return n != "README.md" && n[0] != '.'; }

enum class Outcome { kRead, kRefused, kBug };

// Reads `image`; a bug is described in `why`.
Outcome Try(const std::string& name, const std::string& image, std::string* why) {
  snprintf(g_case, sizeof g_case, "%s", name.c_str());
  alarm(kSecondsPerCase);
  Outcome outcome = Outcome::kRead;
  try {
    jet::fuzz::ReadEverything(image);
  } catch (const jet::Error&) {
    outcome = Outcome::kRefused;
  } catch (const std::bad_alloc&) {
    *why = "std::bad_alloc (a damaged size taken at its word)";
    outcome = Outcome::kBug;
  } catch (const std::exception& e) {
    *why = std::string("an exception that is no jet::Error: ") + e.what();
    outcome = Outcome::kBug;
  } catch (...) {
    *why = "an exception of unknown type";
    outcome = Outcome::kBug;
  }
  alarm(0);
  return outcome;
}

// splitmix64: small, and the same sequence on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

 private:
  uint64_t s_;
};

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

struct Mutation {
  std::string name;
  std::string image;
};

// Mutation `n` of `original`; the same (file, n) always gives the same image.
Mutation Mutate(const std::string& file, const std::string& original, int n) {
  Rng rng(Fnv1a(file) ^ (0x5DEECE66Dull * static_cast<uint64_t>(n + 1)));
  const size_t page = original.size() > 0x14 && original[0x14] == 0 ? 2048 : 4096;
  const size_t pages = std::max<size_t>(1, original.size() / page);
  // Pages that hold structure rather than rows: definitions (2), index nodes and leaves (3, 4),
  // usage bitmaps (5), by their type byte.
  std::vector<size_t> structure;
  for (size_t p = 1; p < pages; ++p) {
    const auto type = static_cast<unsigned char>(original[p * page]);
    if (type >= 2 && type <= 5) structure.push_back(p);
  }
  // A third of the damage goes to the first 16 pages (header, global map, catalog, first tables),
  // a third to structure pages, a third anywhere.
  auto pick_page = [&]() -> size_t {
    switch (rng.Below(3)) {
      case 0: return rng.Below(std::min<size_t>(pages, 16));
      case 1: if (!structure.empty()) return structure[rng.Below(structure.size())]; [[fallthrough]];
      default: return rng.Below(pages);
    }
  };
  Mutation m{file + " #" + std::to_string(n), original};
  std::string& img = m.image;
  std::ostringstream what;
  switch (n % 6) {
    case 0: {  // cut: anywhere, or just around a page boundary
      size_t at = rng.Below(2) ? rng.Below(img.size()) : std::min(img.size(), pick_page() * page + rng.Below(16));
      img.resize(at);
      what << "cut at " << at;
      break;
    }
    case 1: {  // a page of zeros
      size_t p = pick_page();
      std::fill(img.begin() + p * page, img.begin() + std::min(img.size(), (p + 1) * page), '\0');
      what << "page " << p << " zeroed";
      break;
    }
    case 2: {  // a few bytes of one page flipped
      size_t p = pick_page(), flips = 1 + rng.Below(8);
      what << "page " << p << ":";
      for (size_t i = 0; i < flips; ++i) {
        size_t at = std::min(img.size() - 1, p * page + rng.Below(page));
        img[at] = static_cast<char>(img[at] ^ (1 + rng.Below(255)));
        what << " " << at;
      }
      what << " flipped";
      break;
    }
    case 3: {  // a boundary value over a 1, 2 or 4-byte field
      static constexpr uint32_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                             0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF00};
      size_t p = pick_page(), width = size_t{1} << rng.Below(3);
      size_t at = std::min(img.size() - width, p * page + rng.Below(page));
      uint32_t value = kValues[rng.Below(std::size(kValues))];
      if (rng.Below(4) == 0) value = static_cast<uint32_t>(pages + rng.Below(4));  // just past the end
      for (size_t i = 0; i < width; ++i) img[at + i] = static_cast<char>(value >> (8 * i));
      what << width << " bytes at " << at << " = " << value;
      break;
    }
    case 4: {  // one page copied over another
      size_t from = pick_page(), to = pick_page();
      if (from != to && (to + 1) * page <= img.size() && (from + 1) * page <= img.size()) {
        std::copy_n(original.begin() + from * page, page, img.begin() + to * page);
      }
      what << "page " << from << " copied over page " << to;
      break;
    }
    default: {  // a run of 0xFF in one page
      size_t p = pick_page(), at = std::min(img.size(), p * page + rng.Below(page));
      size_t len = std::min(img.size() - at, 1 + rng.Below(64));
      std::fill_n(img.begin() + at, len, '\xFF');
      what << len << " bytes of 0xFF at " << at;
      break;
    }
  }
  m.name += " (" + what.str() + ")";
  return m;
}

const char kCrashers[] = SINGARA_CRASHERS_DIR;
// The case that stands for the whole corpus where it is absent (and is skipped).
const char kNoCorpus[] = "no corpus";

TEST(FuzzReplay, KeptCrashersReadOrFailCleanly) {
  InstallLastWords();
  const auto inputs = ListFiles(kCrashers, IsInput);
  if (inputs.empty()) GTEST_SKIP() << "no inputs kept in " << kCrashers;
  for (const std::string& n : inputs) {
    std::string why;
    EXPECT_NE(Try(n, ReadFile(std::string(kCrashers) + "/" + n), &why), Outcome::kBug) << n << ": " << why;
  }
}

class CorpusDamage : public testing::TestWithParam<std::string> {};

TEST_P(CorpusDamage, EveryImageReadsOrFailsCleanly) {
  InstallLastWords();
  SINGARA_REQUIRE_CORPUS();
  const std::string file = GetParam();
  const std::string original = ReadFile(singara::testing::CorpusDir() + "/" + file);
  ASSERT_FALSE(original.empty());

  std::string why;
  EXPECT_EQ(Try(file + " (untouched)", original, &why), Outcome::kRead) << "the sound file does not read: " << why;

  int read = 0, refused = 0;
  std::vector<std::string> bugs;
  for (int n = 0; n < kMutationsPerFile; ++n) {
    Mutation m = Mutate(file, original, n);
    switch (Try(m.name, m.image, &why)) {
      case Outcome::kRead: ++read; break;
      case Outcome::kRefused: ++refused; break;
      case Outcome::kBug: bugs.push_back(m.name + ": " + why); break;
    }
  }
  for (const std::string& b : bugs) ADD_FAILURE() << b;
  std::printf("%s: %d damaged images read, %d refused with jet::Error, %zu bugs\n", file.c_str(), read, refused,
              bugs.size());
}

std::vector<std::string> CorpusFiles() {
  if (!singara::testing::HaveCorpus()) return {kNoCorpus};
  return ListFiles(singara::testing::CorpusDir(), IsDatabase);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusDamage, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string n = param.param;
                           for (char& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
// Damage aimed at counts and pointers that a reader might take at their word, read through the
// reader and through the data-access objects over a writable open (the path the programs use).
TEST(FuzzReplay, TargetedDamageReadsOrFailsCleanly) {
  const std::string file = "testV2000.mdb";
  SINGARA_REQUIRE_CORPUS();
  const std::string original = ReadFile(singara::testing::CorpusDir() + "/" + file);
  ASSERT_FALSE(original.empty());
  InstallLastWords();
  char dir_template[] = "/tmp/jet_damage_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string sound = dir + "/sound.mdb";
  std::ofstream(sound, std::ios::binary) << original;

  // Where things are in the sound file.
  uint32_t table_page = 0;
  size_t catalog_id_at = 0;
  {
    auto db = jet::MdbFile::Open(jet::Env::Default(), sound);
    table_page = db->FindTable("Table1")->page();
    const jet::TableDef& catalog = db->TableAt(jet::format::kCatalogTableDefPage);
    const jet::Column* id = catalog.FindColumn("Id");
    const jet::Column* name = catalog.FindColumn("Name");
    jet::RowCursor rows = db->Scan(catalog);
    jet::Cell cell;
    while (rows.Next() && catalog_id_at == 0) {
      rows.Decode(*name, cell);
      if (cell.bytes != "Table1") continue;
      const uint8_t* raw = rows.decoder().Raw(*id).data();
      const jet::PageRef page = db->pager().Get(rows.page());
      if (raw >= page->data() && raw < page->data() + page->size())
        catalog_id_at = size_t{rows.page()} * 4096 + static_cast<size_t>(raw - page->data());
    }
  }
  ASSERT_NE(table_page, 0u);
  ASSERT_NE(catalog_id_at, 0u);

  auto put32 = [](std::string& img, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  const size_t definition = size_t{table_page} * 4096;
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"row count of Table1 = 0xFFFFFFFF", definition + jet::format::kJet4.tdef_row_count, 0xFFFFFFFF},
      {"catalog row of Table1 points at page 0", catalog_id_at, 0},
      {"catalog row of Table1 points at page 1", catalog_id_at, 1},
      {"catalog row of Table1 points past the end", catalog_id_at, 0x00FFFFFF},
  };
  for (const auto& c : cases) {
    std::string image = original;
    put32(image, c.at, c.value);
    std::string why;
    EXPECT_NE(Try(file + ": " + c.name, image, &why), Outcome::kBug) << c.name << ": " << why;

    const std::string path = dir + "/damaged.mdb";
    std::remove((path + "-journal").c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
    snprintf(g_case, sizeof g_case, "%s (writable open): %s", file.c_str(), c.name);
    try {
      jet::DBEngine engine;
      auto db = engine.DefaultWorkspace().OpenDatabase(path);
      for (const std::string& t : db->TableNames()) {
        try {
          auto rs = db->OpenRecordset("SELECT * FROM [" + t + "]", jet::RecordsetType::kSnapshot);
          while (!rs->Eof()) rs->MoveNext();
        } catch (const jet::Error&) {
        }
      }
      db->Close();
    } catch (const jet::Error&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << " (writable open): " << typeid(e).name() << ": " << e.what();
    }
  }
  std::remove((dir + "/damaged.mdb-journal").c_str());
  std::remove((dir + "/damaged.mdb").c_str());
  std::remove(sound.c_str());
  rmdir(dir.c_str());
}

}  // namespace
