#!/usr/bin/env bash
# The export benchmark: an installation of 2 × SONGS songs made by singara-setup, exported with all
# six columns by export_bench, against python-docx writing the same paragraphs; timed by farm-bench.
# usage: bench/export/run.sh BUILD_DIR [SONGS] [RUNS]
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SONGS] [RUNS]}
songs=${2:-15000}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
python=$(for p in python3 /usr/bin/python3; do "$p" -c 'import docx' 2>/dev/null && { echo "$p"; break; }; done)
[ -n "$python" ] || { echo "python3-docx is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/singara-setup" "$work/inst" --songs "$songs" > /dev/null
"$build/bin/export_bench" "$work/inst" "$work/ours.docx"
"$python" "$here/paragraphs.py" "$work/ours.docx" > "$work/lines.txt"
echo "paragraphs: $(wc -l < "$work/lines.txt")"
farm-bench -n "$runs" --timeout 1200 --vs "$python $here/python_docx_peer.py $work/lines.txt $work/peer.docx" -- \
  "$build/bin/export_bench" "$work/inst" "$work/ours.docx"
cmp <("$python" "$here/paragraphs.py" "$work/peer.docx") "$work/lines.txt" && echo "peer wrote the same paragraphs"
