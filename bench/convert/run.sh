#!/usr/bin/env bash
# Times the two conversions beside the dedicated tools, in one session:
#   40 photos to one PDF ("fit" pages)      vs img2pdf and ImageMagick convert
#   100 pages of a 1000+ page PDF to PNG     vs pdftoppm -r 150 -png
#   the image batch on one worker            vs the Images tab's two workers
# Wall time and peak memory come from GNU time. Usage: run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
work=$root/bench/work/convert
bash "$root/scripts/deps.sh" img2pdf poppler-utils imagemagick time

# Workloads: the image benchmark's camera-size photos and the PDF benchmark's
# long manual.
photos=$root/bench/work/images/batch
[ -d "$photos" ] || bash "$root/bench/images/setup.sh"
[ -f "$root/bench/work/pdf/big.pdf" ] || bash "$root/bench/pdf/setup.sh"
mapfile -t found < <(find "$photos" -maxdepth 1 -iname '*.jpg' | sort)
jpegs=()
while [ ${#jpegs[@]} -lt 40 ]; do jpegs+=("${found[@]:0:$((40 - ${#jpegs[@]}))}"); done  # 40, repeating if fewer
echo "photos: ${#jpegs[@]} JPEGs, $(du -ch "${jpegs[@]}" | tail -n 1 | cut -f1)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVALIN_BENCH=ON -DTOVALIN_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_convert bench_images >/dev/null

measure() {  # label, command...
    local label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || { tail -n 2 "$work/stderr.txt"; return 1; }
    read -r secs kb < "$work/time.txt"
    printf '%-34s %7.2f s %8.1f MB\n' "$label" "$secs" "$(echo "$kb / 1024" | bc -l)"
}

rm -rf "$work"
mkdir -p "$work"
echo "== 40 photos to one PDF"
measure "tovalin images_to_pdf (fit)" "$build/bench/bench_convert" img2pdf "$work/tovalin.pdf" "${jpegs[@]}"
measure "img2pdf" img2pdf -o "$work/img2pdf.pdf" "${jpegs[@]}"
# Debian's ImageMagick policy forbids writing PDF; the line says so when it does.
measure "ImageMagick convert" convert "${jpegs[@]}" "$work/magick.pdf" || echo "  (ImageMagick refused: its security policy forbids PDF output)"
ls -l "$work"/*.pdf 2>/dev/null | awk '{printf "  %-40s %12d bytes\n", $9, $5}'

echo "== 100 pages at 150 dpi to PNG"
measure "tovalin pdf_to_images" "$build/bench/bench_convert" pdf2img "$root/bench/work/pdf/big.pdf" "$work/tovalin-png" 1-100 150
mkdir -p "$work/pdftoppm-png"
measure "pdftoppm -r 150 -png" pdftoppm -r 150 -png -f 1 -l 100 "$root/bench/work/pdf/big.pdf" "$work/pdftoppm-png/p"
echo "  tovalin:  $(ls "$work/tovalin-png" | wc -l) files, $(du -sh "$work/tovalin-png" | cut -f1)"
echo "  pdftoppm: $(ls "$work/pdftoppm-png" | wc -l) files, $(du -sh "$work/pdftoppm-png" | cut -f1)"

echo "== the image batch (1600 px wide WebP, q82): one worker, then two"
mapfile -t batch < <(find "$photos" -maxdepth 1 -type f | sort)
mkdir -p "$work/one" "$work/two"
measure "one after another (${#batch[@]} files)" "$build/bench/bench_images" "$work/one" "${batch[@]}"
measure "two workers (${#batch[@]} files)" "$build/bench/bench_convert" batch "$work/two" "${batch[@]}"
