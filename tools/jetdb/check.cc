// jetdb check: verifies a Jet 4 database from end to end.
//
//   jetdb check FILE [--password PW] [--verbose]
//
// Checks page types, usage maps, row counts, long values, every index against the rows and every
// enforced relationship. Prints one line per problem found and exits 1 when there is any damage,
// 0 when there is none; --verbose also prints what was checked and what was skipped.
#include "write/check.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "jet/status.h"

int CheckCommand(int argc, char** argv) {
  std::string file, password;
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (file.empty() && !arg.starts_with("--")) {
      file = arg;
    } else {
      std::fputs("usage: jetdb check FILE [--password PW] [--verbose]\n", stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs("usage: jetdb check FILE [--password PW] [--verbose]\n", stderr);
    return 2;
  }
  try {
    jet::write::CheckReport report = jet::write::CheckDatabase(file, password);
    for (const auto& p : report.problems) std::printf("damage: %s\n", p.c_str());
    if (verbose)
      for (const auto& n : report.notes) std::printf("note: %s\n", n.c_str());
    std::printf("%s: %zu tables, %zu rows, %zu index entries, %zu problems\n", file.c_str(), report.tables,
                report.rows, report.index_entries, report.problems.size());
    return report.problems.empty() ? 0 : 1;
  } catch (const jet::Error& e) {
    std::fprintf(stderr, "error %d: %s%s%s%s\n", e.number(), e.description().c_str(),
                 e.detail().empty() ? "" : " [", e.detail().c_str(), e.detail().empty() ? "" : "]");
    return 1;
  }
}
