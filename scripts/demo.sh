#!/usr/bin/env bash
# Builds the suite, makes a demo installation in ./demo with sample songs, starts the demo song
# site in the background, and opens the first program that has a window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
bin="$root/build/release/bin"
demo="$root/demo"
# The demo site's servers: server k listens at port + k - 1. These are singara-setup's defaults
# for the server rows of a demo installation.
port=18301
servers=2

# The installation: folders, secrets, workgroup, song base with the sample songs of both servers,
# template, queue store and programs. A second run keeps everything that is there.
"$bin/singara-setup" demo --demo
# The programs are build products: a rebuilt program replaces the demo's copy.
for program in Searching Bar Synchro Export Migrator Jukebox Profile; do
  install -m 755 "$bin/$program" "$demo/$program"
done

# The demo song site, in the background.
pid_file="$demo/demo-site.pid"
if [[ -f "$pid_file" ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
  echo "The demo song site is running already (process $(cat "$pid_file"))."
else
  rm -f "$demo/demo-site.out"
  setsid "$bin/singara-demo-site" --port "$port" --servers "$servers" --log "$demo/demo-site.log" \
    >"$demo/demo-site.out" 2>&1 </dev/null &
  echo $! >"$pid_file"
  for _ in $(seq 50); do
    grep -q '^ready' "$demo/demo-site.out" 2>/dev/null && break
    kill -0 "$(cat "$pid_file")" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^ready' "$demo/demo-site.out" 2>/dev/null; then
    echo "The demo song site did not start:" >&2
    cat "$demo/demo-site.out" >&2 || true
    rm -f "$pid_file"
    exit 1
  fi
fi
echo "Demo song site: http://127.0.0.1:$port/ to http://127.0.0.1:$((port + servers - 1))/ (requests in $demo/demo-site.log)."
echo "Stop it with: kill \$(cat $pid_file)"

# The song search program: search the demo songs by performer, author, words or date, queue them
# and play them through the player in demo/Player.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "There is no display here, so no window is opened. With a display this script runs:"
  echo "  $demo/Searching"
else
  echo "Opening $demo/Searching (the script ends when its window is closed; the demo site keeps running)."
  "$demo/Searching" || true
fi
