#!/usr/bin/env bash
# Builds the programs and tools the demo runs, makes a demo installation in ./demo with sample
# songs, starts the demo song site in the background, and opens the first program that has a
# window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh run
programs=(Searching Bar Synchro Export Migrator Jukebox Profile)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target singara-setup singara-servers singara-demo-site Playdeck "${programs[@]}"
bin="$root/build/release/bin"
demo="$root/demo"
# The demo site's servers: server k listens at port + k - 1. These are singara-setup's defaults
# for the server rows of a demo installation; when one of them is taken the site takes free ports
# and the server rows are moved there.
port=18301
servers=2

# The installation: folders, secrets, workgroup, song base with the sample songs of both servers,
# template, queue store and programs. A second run keeps everything that is there.
"$bin/singara-setup" demo --demo
# The programs are build products: a rebuilt program replaces the demo's copy.
for program in "${programs[@]}" Player/Playdeck; do
  install -D -m 755 "$bin/$program" "$demo/$program"
done

# Starts the site on its first port $1 (0: free ports chosen by the site); true once it is ready.
start_site() {
  rm -f "$demo/demo-site.out"
  setsid "$bin/singara-demo-site" --port "$1" --servers "$servers" --log "$demo/demo-site.log" \
    >"$demo/demo-site.out" 2>&1 </dev/null &
  echo $! >"$pid_file"
  for _ in $(seq 100); do
    grep -q '^ready' "$demo/demo-site.out" 2>/dev/null && return 0
    kill -0 "$(cat "$pid_file")" 2>/dev/null || break
    sleep 0.1
  done
  kill "$(cat "$pid_file")" 2>/dev/null || true
  rm -f "$pid_file"
  return 1
}

# The demo song site, in the background.
pid_file="$demo/demo-site.pid"
if [[ -f "$pid_file" ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
  echo "The demo song site is running already (process $(cat "$pid_file"))."
elif ! start_site "$port"; then
  echo "Ports $port to $((port + servers - 1)) are not free; the demo song site takes free ports."
  if ! start_site 0; then
    echo "The demo song site did not start:" >&2
    cat "$demo/demo-site.out" >&2 || true
    exit 1
  fi
fi

# The server rows of the base must name the ports the site listens on.
while read -r _ _ digit site_port url; do
  digit=${digit#digit=}
  site_port=${site_port#port=}
  url=${url#url=}
  if ! "$bin/singara-servers" demo list | grep -q "^$digit [a-z]* $url "; then
    echo "Server $digit of demo/SingaraBase.mdb now points at $url (singara-servers demo address $digit $url)."
    "$bin/singara-servers" demo address "$digit" "$url" >/dev/null
  fi
  echo "Demo song site: server $digit at $url (port $site_port)."
done < <(grep '^listening ' "$demo/demo-site.out")
echo "Requests are logged in $demo/demo-site.log. Stop the site with: kill \$(cat $pid_file)"

# The first program that works from end to end: the quick start window, which plays a song by its
# number (or a random one) through the player in demo/Player.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "There is no display here, so no window is opened. With a display this script runs:"
  echo "  $demo/Jukebox"
else
  echo "Opening $demo/Jukebox (the script ends when its window is closed; the demo site keeps running)."
  "$demo/Jukebox" || true
fi
