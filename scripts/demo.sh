#!/usr/bin/env bash
# Sets up a demo installation in ./demo and opens its first program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
demo="$root/demo"
mkdir -p "$demo"
cp -f build/release/bin/* "$demo/"
echo "Demo installation: $demo"
"$demo/Profile" REG
echo "Recorded the version of the suite in $demo/Singara.ini:"
cat "$demo/Singara.ini" 2>/dev/null | iconv -f CP1251 -t UTF-8 || true
