#!/usr/bin/env bash
# Runs each libFuzzer target for SECONDS (default 60): the engine's, seeded with a copy of the Jet
# corpus, and the player's song reader, seeded with the demo songs and the test fixtures; each
# also with its kept crashers, in a temporary folder. Exits non-zero when a target finds a crash,
# a hang, a leak or a sanitizer report; the input is kept in build/fuzz-findings/.
#
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/ci-fuzz"
corpus=${SINGARA_CORPUS_DIR:-"$root/../shared/jet-corpus"}
findings="$root/build/fuzz-findings"
targets=(jet_fuzz_read player_fuzz_song)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINGARA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" player_fuzz_seeds

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  seeds="$work/$t/seeds"
  artifacts="$work/$t/artifacts"
  mkdir -p "$seeds" "$artifacts"
  case "$t" in
    jet_fuzz_read)
      crashers="$root/jet/fuzz/crashers"
      if [ -d "$corpus" ]; then
        cp "$corpus"/*.mdb "$seeds"/ 2>/dev/null || true
      else
        echo "note: no Jet corpus at $corpus; $t starts from the kept crashers only"
      fi ;;
    player_fuzz_song)
      crashers="$root/player/fuzz/crashers"
      "$build/bin/player_fuzz_seeds" "$seeds" ;;
  esac
  for f in "$crashers"/*; do
    [ -f "$f" ] && [ "$(basename "$f")" != README.md ] && cp "$f" "$seeds/"
  done
  echo "== $t for ${seconds}s =="
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4000000 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$seeds" >"$work/$t/log" 2>&1; then
    status=1
  fi
  tail -n 25 "$work/$t/log"
  # Crashes, leaks, hangs and memory blow-ups are findings; a merely slow input is only reported.
  for a in "$artifacts"/*; do
    [ -f "$a" ] || continue
    mkdir -p "$findings/$t"
    cp "$a" "$findings/$t/"
    case "$(basename "$a")" in
      slow-unit-*) echo "note: slow input kept in $findings/$t/$(basename "$a")" ;;
      *) status=1; echo "FINDING in $t: input kept in $findings/$t/$(basename "$a")" ;;
    esac
  done
done
if [ "$status" -ne 0 ]; then
  echo "fuzzing found a problem"
else
  echo "fuzzing found nothing in ${seconds}s per target"
fi
exit "$status"
