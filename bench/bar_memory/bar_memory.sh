#!/usr/bin/env bash
# Memory (PSS over the process and its WebEngine children) of the whole bar, idle and after SONGS
# songs from the loopback demo site, against bare_web_view showing the same page, same run; then
# the CPU time of each over IDLE seconds of idling (default 300).
#
# Usage: bench/bar_memory/bar_memory.sh BUILD_BIN [SONGS] [IDLE]
set -euo pipefail
bin=$1; songs=${2:-1000}; idle=${3:-300}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

Xvfb :57 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1
DISPLAY=:57 openbox >/dev/null 2>&1 & pids+=($!)
"$bin/singara-demo-site" --port 0 --songs "$songs" --log "$work/site.log" >"$work/site.out" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/site.out" && break; sleep 0.1; done
root=$(sed -n 's/^listening server=1 .* url=\(\S*\)$/\1/p' "$work/site.out")
"$bin/singara-setup" "$work/inst" --server "1,Demo,$root" >/dev/null
printf '[Proxy]\r\nConnectionType=Direct\r\n' >"$work/inst/Singara.ini"
page="${root}index.htm?skins=index2.htm"

# PSS of a process and all its descendants, in kB.
pss() {
  local total=0 p
  for p in $(pstree -pT "$1" | grep -o '([0-9]*)' | tr -d '()'); do
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
# CPU seconds (user + system) of a process and its descendants.
cpu() {
  local total=0 p t
  for p in $(pstree -pT "$1" | grep -o '([0-9]*)' | tr -d '()'); do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    total=$((total + t))
  done
  echo "$total"
}

env DISPLAY=:57 XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb "$work/inst/Bar" & bar=$!; pids+=($bar)
env DISPLAY=:57 QT_QPA_PLATFORM=xcb "$bin/bare_web_view" "$page" & bare=$!; pids+=($bare)
sleep 20
echo "idle: Bar $(pss $bar) kB PSS, bare QWebEngineView $(pss $bare) kB PSS"
links=()
for n in $(seq "$songs"); do links+=("${root}index.htm?id_m=$n"); done
env DISPLAY=:57 XDG_RUNTIME_DIR="$work" "$work/inst/Bar" "${links[@]}"
until [ "$(ls "$work/inst/Karaoke" | wc -l)" -ge "$songs" ]; do sleep 1; done
sleep 5
echo "after $songs songs: Bar $(pss $bar) kB PSS, bare QWebEngineView $(pss $bare) kB PSS"
c0=$(cpu $bar); b0=$(cpu $bare)
sleep "$idle"
echo "idle CPU over ${idle}s (clock ticks): Bar $(( $(cpu $bar) - c0 )), bare QWebEngineView $(( $(cpu $bare) - b0 ))"
