#!/usr/bin/env bash
# The whole test suite, as CI runs it: packages, the format check (it lists the files that differ;
# it fails on them only with SINGARA_FORMAT_STRICT=1), a normal build and its tests, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer and its tests, then the fuzzers for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/deps.sh test

# mdb-reader, the second independent Jet reader of the conformance tests, in a scratch folder,
# at the one version the comparison rules were written against.
mdb_reader_version=3.2.0
npm_dir="$root/build/npm"
installed=$(node -p "require('$npm_dir/node_modules/mdb-reader/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$mdb_reader_version" ]; then
  mkdir -p "$npm_dir"
  npm install --silent --no-audit --no-fund --save-exact --prefix "$npm_dir" "mdb-reader@$mdb_reader_version" >/dev/null \
    || echo "warning: could not install mdb-reader $mdb_reader_version; its comparisons will be skipped"
fi
export SINGARA_MDB_READER_DIR="$npm_dir/node_modules/mdb-reader"

run_suite() {  # build-dir extra-cmake-args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DSINGARA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

echo "== format =="
bash scripts/format.sh --check
echo "== normal build =="
run_suite build/ci-release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== Debian package =="
bash scripts/package.sh build/ci-release
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DSINGARA_SANITIZE=ON

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzers =="
  bash scripts/fuzz.sh "${SINGARA_FUZZ_SECONDS:-60}"
fi
