#!/usr/bin/env bash
# Compares WebP, AVIF and JPEG XL on the image benchmark's photographs
# (bench/images/setup.sh makes them) at equal PSNR; see bench_formats.cpp.
# N photos (default 8, every fourth JPEG of the batch), 1600 pixels wide.
#   [N=8] bench/formats/run.sh [path/to/bench_formats] [bench_formats options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/images
bench=${1:-$here/../../build/bench/bench_formats}
shift || true
[ -x "$bench" ] || { echo "no $bench: build with -DTOVALIN_BENCH=ON" >&2; exit 1; }
[ -d "$work/batch" ] || { echo "run bench/images/setup.sh first" >&2; exit 1; }
mapfile -t photos < <(ls "$work"/batch/*.jpg | awk 'NR % 4 == 1' | head -n "${N:-8}")
"$bench" --quality 30,60,82,90 "$@" "${photos[@]}"
