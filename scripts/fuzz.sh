#!/usr/bin/env bash
# Runs each libFuzzer target for SECONDS (default 60): the engine's reader, seeded with a copy of
# the Jet corpus, its SQL layer, seeded with statements over the song base (and its dictionary
# where there is one), the player's song reader, seeded with the demo songs and the test fixtures,
# the site page readers, and the synchronization's request reader and update base check, seeded
# with their kept requests and a sound update base; each also with its kept crashers, in a
# temporary folder. Exits non-zero when a target finds a crash,
# a hang, a leak or a sanitizer report; the input is kept in build/fuzz-findings/.
#
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/ci-fuzz"
corpus=${SINGARA_CORPUS_DIR:-"$root/../shared/jet-corpus"}
findings="$root/build/fuzz-findings"
targets=(jet_fuzz_read jet_fuzz_sql player_fuzz_song bar_fuzz_pages synchro_fuzz_request synchro_fuzz_update)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINGARA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" player_fuzz_seeds synchro_fuzz_seeds

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  seeds="$work/$t/seeds"
  artifacts="$work/$t/artifacts"
  mkdir -p "$seeds" "$artifacts"
  extra=()
  # Base files run to megabytes; a statement past 64 KiB only makes each run slower (every SQL
  # seed fits, as the replay test checks).
  max_len=4000000
  kept=
  case "$t" in
    jet_fuzz_read)
      crashers="$root/jet/fuzz/crashers"
      if [ -d "$corpus" ]; then
        cp "$corpus"/*.mdb "$seeds"/ 2>/dev/null || true
      else
        echo "note: no Jet corpus at $corpus; $t starts from the kept crashers only"
      fi ;;
    jet_fuzz_sql)
      max_len=65536
      crashers="$root/jet/tests/sql/fuzz_crashers"
      cp "$root"/jet/tests/sql/fuzz_seeds/* "$seeds"/ 2>/dev/null || true
      [ -f "$root/jet/tests/sql/fuzz_sql.dict" ] && extra+=("-dict=$root/jet/tests/sql/fuzz_sql.dict")
      n=0
      while IFS= read -r statement; do
        n=$((n + 1))
        printf '%s' "$statement" >"$seeds/seed-$n.sql"
      done <<'SQL'
SELECT * FROM [Список песен] WHERE [Номер песни] > 1 ORDER BY [Название песни] DESC
SELECT s.[Название песни], i.* FROM [Список песен] AS s INNER JOIN Исполнитель AS i ON s.[Исполнитель] = i.[Исполнитель]
SELECT COUNT(*), MAX([Номер песни]) FROM [Список песен] GROUP BY [Исполнитель] HAVING COUNT(*) > 0
SELECT * FROM Серверы, Исполнитель WHERE Серверы.[Сервер ID] = 1 AND Исполнитель.[Исполнитель] = 2
UPDATE Серверы SET [Поддерживать] = NOT [Поддерживать] WHERE [Сервер ID] IN (1, 2)
DELETE FROM [Список песен] WHERE [Название песни] LIKE '*а?[!б-в]#'
INSERT INTO Композиторы (Композитор) VALUES ('Ёлкин ''младший''')
SELECT IIF(1 + 2 * 3 - (4 / 2) ^ 2 MOD 3 >= 0, UCASE(MID('абв', 2, 1)), NULL) & #1/2/2000 10:30:00#
SELECT ((((((1)))))) + LEN(TRIM('  x  ')) FROM (SELECT * FROM (SELECT * FROM Серверы))
CREATE TABLE T (a LONG NOT NULL PRIMARY KEY, b TEXT(20), CONSTRAINT f FOREIGN KEY (a) REFERENCES Серверы ([Сервер ID]))
SQL
      ;;
    player_fuzz_song)
      crashers="$root/player/fuzz/crashers"
      "$build/bin/player_fuzz_seeds" "$seeds" ;;
    bar_fuzz_pages)
      crashers="$root/bar/fuzz/seeds"
      cp "$root"/bar/fuzz/seeds/* "$seeds"/ ;;
    synchro_fuzz_request)
      crashers="$root/synchro/fuzz/crashers"
      kept=request-
      cp "$root"/synchro/fuzz/seeds/request-* "$seeds"/ ;;
    synchro_fuzz_update)
      crashers="$root/synchro/fuzz/crashers"
      kept=update-
      "$build/bin/synchro_fuzz_seeds" "$seeds" ;;
  esac
  for f in "$crashers"/"$kept"*; do
    [ -f "$f" ] && [ "$(basename "$f")" != README.md ] && cp "$f" "$seeds/"
  done
  echo "== $t for ${seconds}s =="
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" "$seeds" >"$work/$t/log" 2>&1; then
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
