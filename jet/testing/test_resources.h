// What the tests read from outside the repository, found in one place: the corpus of
// Access-made databases and the mdb-reader package (the second independent Jet reader).
//
// A user's clone has neither: the cases that need them are skipped, and say so with the folder
// they looked in. CI sets SINGARA_REQUIRE_CORPUS=1 (.ci/run), and then a missing corpus or
// reader is a failure.
//
// Where they are: SINGARA_CORPUS_DIR in the environment, else the folder the build names
// (../shared/jet-corpus beside the checkout); SINGARA_MDB_READER_DIR in the environment, else
// build/npm/node_modules/mdb-reader (where scripts/test.sh installs it).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace singara::testing {

inline std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

inline bool Required() { return Environment("SINGARA_REQUIRE_CORPUS") == "1"; }

inline std::string CorpusDir() {
  const std::string from_environment = Environment("SINGARA_CORPUS_DIR");
  return from_environment.empty() ? std::string(SINGARA_CORPUS_DIR) : from_environment;
}

inline bool HaveCorpus() {
  std::error_code ec;
  return std::filesystem::is_directory(CorpusDir(), ec);
}

// The mdb-reader package folder, or "" when it is not installed.
inline std::string MdbReaderDir() {
  std::string dir = Environment("SINGARA_MDB_READER_DIR");
  if (dir.empty()) dir = std::string(SINGARA_SOURCE_DIR) + "/build/npm/node_modules/mdb-reader";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

inline std::string CorpusMissingText() { return "no Jet corpus at " + CorpusDir() + ": corpus cases skipped"; }

}  // namespace singara::testing


// Skips the current test when the corpus is absent; a failure under SINGARA_REQUIRE_CORPUS=1.
#define SINGARA_REQUIRE_CORPUS()                                                          \
  do {                                                                                    \
    if (!::singara::testing::HaveCorpus()) {                                        \
      if (::singara::testing::Required())                                           \
        GTEST_FAIL() << "SINGARA_REQUIRE_CORPUS=1 and "                                   \
                     << ::singara::testing::CorpusMissingText();                    \
      GTEST_SKIP() << ::singara::testing::CorpusMissingText();                      \
    }                                                                                     \
  } while (0)

namespace singara::testing {

// Where mdb-reader is absent: a note (a failure under SINGARA_REQUIRE_CORPUS=1) and false.
inline bool HaveMdbReader() {
  if (!MdbReaderDir().empty()) return true;
  if (Required())
    ADD_FAILURE() << "SINGARA_REQUIRE_CORPUS=1 and mdb-reader is not installed (SINGARA_MDB_READER_DIR)";
  else
    std::printf("note: mdb-reader is not installed (SINGARA_MDB_READER_DIR): its comparison is left out\n");
  return false;
}

}  // namespace singara::testing
