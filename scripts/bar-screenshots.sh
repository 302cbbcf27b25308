#!/usr/bin/env bash
# Remakes docs/screenshots/bar-bottom.png and bar-top.png: the downloader bar docked at either
# edge of a 1280×720 Xvfb screen under openbox, showing the demo song site's bar page.
#
# Usage: scripts/bar-screenshots.sh [BUILD-DIR]   (default: build; built there when missing)
# Needs what `scripts/deps.sh docs` installs. Everything runs in a scratch folder and on free
# ports and displays; nothing outside docs/screenshots is written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
bash scripts/deps.sh docs
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 4 --target singara-setup singara-servers singara-demo-site Bar
bin="$(cd "$build" && pwd)/bin"
out="$root/docs/screenshots"
mkdir -p "$out"
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits up to 30 s for command "$@" to succeed.
wait_for() {
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

# The demo site on free ports, an installation whose server rows point at it.
"$bin/singara-demo-site" --port 0 --servers 2 --log "$scratch/site.log" >"$scratch/site.out" 2>&1 &
pids+=($!)
wait_for grep -q '^ready' "$scratch/site.out"
"$bin/singara-setup" "$scratch/demo" --demo >/dev/null
install -m 755 "$bin/Bar" "$scratch/demo/Bar"
while read -r _ _ digit _ url; do
  "$bin/singara-servers" "$scratch/demo" address "${digit#digit=}" "${url#url=}" >/dev/null
done < <(grep '^listening ' "$scratch/site.out")

# The screen, its window manager and a plain background.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
wait_for sh -c 'xprop -root _NET_SUPPORTED | grep -q _NET_WM_STRUT_PARTIAL'
xsetroot -solid '#3c3c46'

export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
for edge in Bottom Top; do
  if [[ $edge == Top ]]; then y=0; else y=648; fi
  printf '[General]\r\nDownloaderPosition=%s\r\n[Proxy]\r\nConnectionType=Direct\r\n' "$edge" \
    >"$scratch/demo/Singara.ini"
  QT_QPA_PLATFORM=xcb "$scratch/demo/Bar" >"$scratch/bar.out" 2>&1 &
  bar=$!
  wait_for sh -c "xwininfo -name SingaraDownloader | grep -q 'Absolute upper-left Y:  *$y\$'"
  wait_for sh -c "xprop -root _NET_WORKAREA | grep -q '= 0, $((y == 0 ? 72 : 0)), 1280, 648'"
  # The bar page: the site serves it at once; its drawing is given a few seconds.
  wait_for grep -q ' page=bar ' "$scratch/site.log" || true
  sleep 5
  lower=$(echo "$edge" | tr '[:upper:]' '[:lower:]')
  import -window root "$out/bar-$lower.png"
  kill -TERM "$bar"
  wait "$bar" || true
  echo "wrote docs/screenshots/bar-$lower.png"
done
