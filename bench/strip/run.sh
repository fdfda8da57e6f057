#!/usr/bin/env bash
# The page strip on the PDF benchmark's long manual: time to the first
# thumbnails, a scroll through every page, the interface thread's longest
# stall and the peak memory. Usage: run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
[ -f "$root/bench/work/pdf/big.pdf" ] || bash "$root/bench/pdf/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVALIN_BENCH=ON -DTOVALIN_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_strip >/dev/null
"$build/bench/bench_strip" "$root/bench/work/pdf/big.pdf"
