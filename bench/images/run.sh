#!/usr/bin/env bash
# Times the image engine on the batch that setup.sh made, one file after
# another with the width limited to 1600 pixels and WebP at quality 82,
# beside the same batch through `vips thumbnail` (its batch form,
# vipsthumbnail, width 1600) and ImageMagick (`convert -resize 1600x1600>`,
# one process per file). Each command runs REPEAT times (default 3;
# ImageMagick IM_REPEAT, default 1) under GNU time; the medians of wall time,
# processor time (user + system) and peak memory are shown. FMT=jpg writes
# JPEGs instead, to see the decoding and scaling apart from WebP encoding.
#   [FMT=jpg] bench/images/run.sh [path/to/bench_images]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/images
bench=${1:-$here/../../build/bench/bench_images}
[ -x "$bench" ] || { echo "no $bench: build with -DTOVALIN_BENCH=ON" >&2; exit 1; }
[ -d "$work/batch" ] || { echo "run bench/images/setup.sh first" >&2; exit 1; }
files=("$work"/batch/*)
n=${#files[@]}
out=$work/out
fmt=${FMT:-webp}

source "$here/../lib.sh"

# measure NAME REPEAT COMMAND...: prints NAME, images per second, wall and
# processor seconds, peak megabytes (medians) and what was written
measure() {
    local name=$1; shift
    time_runs "$@"
    printf '%-26s %6.2f images/s  wall %7.2f s  cpu %7.2f s  peak %7.1f MB  (%s)\n' "$name" \
        "$(awk -v n="$n" -v w="$wall" 'BEGIN { print n / w }')" "$wall" "$cpu" "$peak_mb" "$(written)"
}

echo "$n files, $(du -sh "$work/batch" | cut -f1); $(nproc) cores; $fmt output"
measure "tovalin process_image" "${REPEAT:-3}" "$bench" --fmt "$fmt" "$out" "${files[@]}"
measure "vips thumbnail" "${REPEAT:-3}" vipsthumbnail --size 1600x -o "$out/%s.$fmt[Q=82]" "${files[@]}"
measure "ImageMagick convert" "${IM_REPEAT:-1}" bash -c \
    'fmt=$1 out=$2; shift 2; for f; do b=${f##*/}; convert "$f" -resize "1600x1600>" -quality 82 "$out/${b%.*}.$fmt"; done' \
    _ "$fmt" "$out" "${files[@]}"
