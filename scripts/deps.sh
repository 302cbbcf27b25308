#!/usr/bin/env bash
# Installs the Debian packages the suite needs, if any is missing.
#
# Usage: scripts/deps.sh [run|test|docs]
#   run   what building and running the programs needs (scripts/demo.sh)
#   test  that, and what the tests, the fuzzers and the benchmarks need (scripts/test.sh; the
#         default)
#   docs  what building and running the programs needs, and the screen the screenshots of
#         docs/screenshots are taken on (scripts/bar-screenshots.sh)
set -euo pipefail
set_name=${1:-test}
run_packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libsodium-dev libzip-dev
  libfluidsynth-dev timgm6mb-soundfont
  fonts-liberation
  libxcb1-dev qt6-webengine-dev
)
test_packages=(
  libgtest-dev googletest libsqlite3-dev sqlite3
  clang libclang-rt-14-dev clang-format-14
  mdbtools python3-docx fluidsynth
  xvfb xserver-xephyr xauth openbox x11-utils x11-xserver-utils xdotool
  dpkg-dev lintian desktop-file-utils
)
docs_packages=(xvfb openbox x11-utils x11-xserver-utils imagemagick)
case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  docs) packages=("${run_packages[@]}" "${docs_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|test|docs]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$set_name" = test ]; then
  # Node.js and npm drive the second independent Jet reader; a machine may carry its own build of
  # them, which Debian's packages would conflict with.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
