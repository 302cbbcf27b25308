#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run, if any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libgtest-dev googletest libsodium-dev libzip-dev libsqlite3-dev sqlite3
  clang libclang-rt-14-dev
  mdbtools python3-docx
  xvfb xauth fonts-liberation
  dpkg-dev lintian desktop-file-utils
  libfluidsynth-dev fluidsynth timgm6mb-soundfont
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm drive the second independent Jet reader; a machine may carry its own build of
# them, which Debian's packages would conflict with.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
