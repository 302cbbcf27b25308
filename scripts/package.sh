#!/usr/bin/env bash
# Builds the Debian package of the suite and checks it: lintian, the menu entries, and every
# installed program's start-up rule from an installation folder made by the installed setup tool.
#
#   bash scripts/package.sh [BUILD-DIR]     (default build/package; an existing build is reused)
#
# The package installs the programs under /usr/lib/singara, the tools also in /usr/bin, menu
# entries and icons under /usr/share. Prints the package's path, size and files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build/package}
jobs=$(nproc)

cmake -S . -B "$dir" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DSINGARA_INSTALL_FOLDER=lib/singara \
  $( [ -f "$dir/CMakeCache.txt" ] || echo -DCMAKE_BUILD_TYPE=Release ) >/dev/null
cmake --build "$dir" -j "$jobs"
rm -f "$dir"/singara_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/singara_*.deb)
echo "package: $deb ($(du -h "$deb" | cut -f1))"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== lintian =="
# Errors fail the check; warnings are shown (the tools have no manual pages yet).
lintian --fail-on error "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1

echo "== contents =="
dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}' | sed 's|^\./|/|'
dpkg-deb -x "$deb" "$scratch/root"

echo "== menu entries =="
for entry in "$scratch"/root/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry"
  launcher=$(sed -n 's/^Exec=\([^ ]*\) .*/\1/p' "$entry")
  [ "$launcher" = /usr/lib/singara/singara-launch ] || { echo "$entry starts $launcher" >&2; exit 1; }
done
echo "$(ls "$scratch"/root/usr/share/applications | wc -l) entries valid"

echo "== start-up rule of every installed program =="
lib="$scratch/root/usr/lib/singara"
home="$scratch/home/Singara"
"$lib/singara-setup" "$home" >/dev/null
# The old base conversion follows no start-up rule: it is left out.
programs=(Searching Bar Synchro Export Jukebox Profile)
[ -e "$lib/Player/Playdeck" ] && programs+=(Player/Playdeck)
for program in "${programs[@]}"; do
  before=$(grep -c '=' "$home/Singara.ini" 2>/dev/null || true)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$home/$program" REG </dev/null
  after=$(grep -c '=' "$home/Singara.ini" 2>/dev/null || true)
  ((${after:-0} > ${before:-0})) || { echo "$program did not record its version" >&2; exit 1; }
  echo "$program: REG ends, version recorded"
done
# A run never writes into the package's own files.
if [ -n "$(find "$scratch/root" -type f -newer "$deb" -print -quit)" ]; then
  echo "a run wrote into the package's files" >&2
  exit 1
fi
echo "package checked: $deb"
