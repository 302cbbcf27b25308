#!/usr/bin/env bash
# The test "test_resources": names, one line each, what the tests read from outside the
# repository and did not find (the corpus folder, mdbtools, mdb-reader). Skipped (exit 77) when
# something is missing, a failure under SINGARA_REQUIRE_CORPUS=1, passed when all are there.
#
# Usage: test_resources.sh CORPUS_DIR MDB_READER_DEFAULT_DIR
corpus=${SINGARA_CORPUS_DIR:-$1}
reader=${SINGARA_MDB_READER_DIR:-$2}
missing=0
if [ ! -d "$corpus" ]; then
  echo "no Jet corpus at $corpus: corpus cases skipped"
  missing=1
fi
if ! command -v mdb-json >/dev/null 2>&1; then
  echo "mdbtools (mdb-json) is not installed: its comparisons are skipped"
  missing=1
fi
if [ ! -d "$reader" ]; then
  echo "mdb-reader is not installed at $reader: its comparisons are skipped"
  missing=1
fi
if [ "$missing" = 0 ]; then
  echo "corpus at $corpus, mdbtools and mdb-reader at $reader"
  exit 0
fi
if [ "${SINGARA_REQUIRE_CORPUS:-}" = 1 ]; then
  echo "SINGARA_REQUIRE_CORPUS=1: all three are required"
  exit 1
fi
exit 77
