#!/usr/bin/env bash
# Times finding the blank pages of the scan that setup.sh made (REPEAT
# runs, default 3; medians of wall time, processor time and peak memory)
# and checks the pages found against those made blank.
#   bench/blank/run.sh [path/to/bench_blank]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/blank
bench=${1:-$here/../../build/bench/bench_blank}
repeat=${REPEAT:-3}
[ -x "$bench" ] || { echo "no $bench: build with -DTOVALIN_BENCH=ON" >&2; exit 1; }
[ -f "$work/scan.pdf" ] || { echo "run bench/blank/setup.sh first" >&2; exit 1; }
out=$work/out
source "$here/../lib.sh"

time_runs "$repeat" "$bench" find "$work/scan.pdf"
printf '%-30s wall %7.2f s  cpu %7.2f s  peak %7.1f MB\n' "blank pages, 200-page scan" "$wall" "$cpu" "$peak_mb"
found=$("$bench" find "$work/scan.pdf")
expected=$(cat "$work/expected.txt")
if [ "$found" = "$expected" ]; then
    echo "found exactly the pages made blank: $found"
else
    echo "found:    $found"; echo "expected: $expected"; exit 1
fi
rm -rf "$out"
