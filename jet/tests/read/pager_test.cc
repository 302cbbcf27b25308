// The page cache: a page dropped from the cache is read into again only once nobody holds it, so
// a page a reader holds never changes under it, and every page read — alone or with the pages
// after it — shows its own bytes.
#include "read/pager.h"

#include <gtest/gtest.h>

#include "corpus.h"
#include "format.h"

namespace jet::testing {
namespace {

TEST(Pager, PagesHeldStayAsTheyWereWhileTheCacheTurnsOver) {
  constexpr uint32_t kPages = 64;
  std::string file;
  for (uint32_t n = 0; n < kPages; ++n) file += std::string(format::kJet3PageSize, static_cast<char>(n));
  TempDir dir;
  auto f = Env::Default()->Open(dir.Write("pages.mdb", file), OpenMode::kRead);
  Pager pager(f.get(), format::kJet3, 0, 4);
  auto all_of = [](const PageRef& p, uint32_t n) {
    for (uint8_t b : p->bytes)
      if (b != static_cast<uint8_t>(n)) return false;
    return p->number == n && p->size() == format::kJet3PageSize;
  };
  std::vector<PageRef> held;
  for (int round = 0; round < 3; ++round)
    for (uint32_t n = 0; n < kPages; ++n) {
      const PageRef p = pager.Get(n);
      ASSERT_TRUE(all_of(p, n)) << "page " << n << ", round " << round;
      if (n % 7 == 0 && round == 0) held.push_back(p);
    }
  for (size_t k = 0; k < held.size(); ++k) EXPECT_TRUE(all_of(held[k], static_cast<uint32_t>(7 * k)));

  // Sequential reads take the next pages along, up to what is cached already or the file's end;
  // jumps about read one page.
  Pager wide(f.get(), format::kJet3, 0, 64);
  for (uint32_t n : {60u, 61u, 62u, 63u, 3u, 9u, 10u, 11u, 40u, 12u, 13u, 30u, 31u, 32u, 0u, 1u, 2u, 3u, 4u})
    ASSERT_TRUE(all_of(wide.Get(n), n)) << "page " << n;
  for (uint32_t n = 0; n < kPages; ++n) ASSERT_TRUE(all_of(wide.Get(n), n)) << "page " << n;
}

}  // namespace
}  // namespace jet::testing
