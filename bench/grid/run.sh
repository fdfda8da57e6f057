#!/usr/bin/env bash
# The page grid on the PDF benchmark's long manual and its two longest short
# ones: time to the first thumbnails, a scroll through every page, moves of
# a selection, the interface thread's longest stall and the peak memory.
# Usage: run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
work=$root/bench/work/pdf
[ -f "$work/big.pdf" ] || bash "$root/bench/pdf/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVALIN_BENCH=ON -DTOVALIN_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_grid >/dev/null
# The two longest of the short manuals.
mapfile -t short < <(for f in "$work"/merge/*.pdf; do echo "$(qpdf --show-npages "$f") $f"; done | sort -n | tail -n 2 | cut -d' ' -f2-)
"$build/bench/bench_grid" "$work/big.pdf" "${short[@]}"
