#!/usr/bin/env bash
# The C++ sources git tracks against .clang-format (clang-format 14).
#
# Usage: scripts/format.sh [--check]
#   (no option)  formats every tracked C++ file in place
#   --check      changes nothing; lists the files that differ from their formatted form, and
#                fails on them only when SINGARA_FORMAT_STRICT=1 is set
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=clang-format-14
command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (scripts/deps.sh test)" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h')
if [ "${1:-}" != --check ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 20 -P "$(nproc)" "$tool" -i
  exit 0
fi
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 1 -P "$(nproc)" sh -c '"$0" --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' "$tool" |
  sort)
if ((${#unformatted[@]} == 0)); then
  echo "format: all ${#files[@]} C++ files as .clang-format has them"
  exit 0
fi
echo "format: ${#unformatted[@]} of ${#files[@]} C++ files differ from .clang-format (scripts/format.sh formats them):"
printf '  %s\n' "${unformatted[@]}"
if [ "${SINGARA_FORMAT_STRICT:-}" = 1 ]; then
  exit 1
fi
