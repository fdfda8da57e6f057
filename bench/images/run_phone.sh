#!/usr/bin/env bash
# Phone photographs: the JPEGs of the batch that setup.sh made, and the same
# pictures as HEIC, through the image engine with the width limited to 1600
# pixels and JPEG output, one file after another:
#   1. from HEIC beside the same batch from JPEG;
#   2. from JPEG with a largest file size of 300 KB beside the fixed quality
#      82, with how many outputs are under 300 KB and within 10 % of it.
# Each command runs REPEAT times (default 3); medians are shown.
#   bench/images/run_phone.sh [path/to/bench_images]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/images
bench=${1:-$here/../../build/bench/bench_images}
[ -x "$bench" ] || { echo "no $bench: build with -DTOVALIN_BENCH=ON" >&2; exit 1; }
[ -d "$work/heic" ] || { echo "run bench/images/setup.sh first" >&2; exit 1; }
jpegs=("$work"/batch/*.jpg)
heics=("$work"/heic/*.heic)
out=$work/out

source "$here/../lib.sh"

measure() {
    local name=$1; shift
    time_runs "${REPEAT:-3}" "$@"
    printf '%-24s wall %7.2f s  cpu %7.2f s  peak %7.1f MB  (%s)\n' "$name" "$wall" "$cpu" "$peak_mb" "$(written)"
}

echo "${#jpegs[@]} JPEGs ($(du -shc "${jpegs[@]}" | tail -1 | cut -f1)), ${#heics[@]} HEICs ($(du -sh "$work/heic" | cut -f1)); $(nproc) cores"
measure "from JPEG" "$bench" --fmt jpg "$out" "${jpegs[@]}"
jpeg_wall=$wall
measure "from HEIC" "$bench" --fmt jpg "$out" "${heics[@]}"
echo "HEIC / JPEG: $(awk -v a="$wall" -v b="$jpeg_wall" 'BEGIN { printf "%.2f", a / b }')x"
measure "at most 300 KB" "$bench" --fmt jpg --max-size 300 "$out" "${jpegs[@]}"
echo "300 KB / fixed quality: $(awk -v a="$wall" -v b="$jpeg_wall" 'BEGIN { printf "%.2f", a / b }')x"
rm -rf "$out"; mkdir -p "$out"
"$bench" --fmt jpg --max-size 300 "$out" "${jpegs[@]}" | tail -1
