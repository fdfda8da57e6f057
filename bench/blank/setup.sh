#!/usr/bin/env bash
# Makes the blank-page benchmark's scan in bench/work/blank: 200 A4 pages at
# 200 dpi (grey JPEG), pages of the PDF benchmark's long manual as a
# scanner gives them back and every fourth sheet blank with the same light
# noise; expected.txt lists the blank pages.
#   bench/blank/setup.sh [path/to/bench_blank]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/blank
bench=${1:-$here/../../build/bench/bench_blank}
[ -x "$bench" ] || { echo "no $bench: build with -DTOVALIN_BENCH=ON" >&2; exit 1; }
[ -f "$here/../work/pdf/big.pdf" ] || { echo "run bench/pdf/setup.sh first" >&2; exit 1; }
mkdir -p "$work"
rm -f "$work/scan.pdf"
"$bench" scan "$here/../work/pdf/big.pdf" "$work/scan.pdf" > "$work/expected.txt"
echo "scan.pdf: $(stat -c %s "$work/scan.pdf") bytes; blank pages: $(cat "$work/expected.txt")"
