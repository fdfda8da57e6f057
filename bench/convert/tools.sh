#!/usr/bin/env bash
# Each conversion job of the command-line tool beside the dedicated tools, in
# one session, paired run by run (A, B, A, B, ...), with the median ratios:
#   50 pages of the long manual to PNG at 150 dpi   vs mutool draw
#   the same 50 pages to JPG, quality 90            vs two pdftoppm processes
#   page 1 of the manual to PNG                     vs mutool draw
#   40 photos to A4 pages                           vs vipsthumbnail (each to
#       its place on the sheet, quality 90) + img2pdf --pagesize A4 --auto-orient
# Workloads from bench/pdf/setup.sh and bench/images/setup.sh.
#   [REPEAT=5] bench/convert/tools.sh [path/to/tovalin-cli]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${1:-$root/build/bin/tovalin-cli}
repeat=${REPEAT:-5}
work=$root/bench/work/tools
out=$work/out
[ -x "$cli" ] || { echo "no $cli: build the tovalin-cli target" >&2; exit 1; }
bash "$root/scripts/deps.sh" mupdf-tools poppler-utils qpdf libvips-tools img2pdf time
[ -f "$root/bench/work/pdf/big.pdf" ] || bash "$root/bench/pdf/setup.sh"
[ -d "$root/bench/work/images/batch" ] || bash "$root/bench/images/setup.sh"
big=$root/bench/work/pdf/big.pdf
source "$here/../lib.sh"
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen

echo "== 50 pages (101-150) of the $(qpdf --show-npages "$big")-page manual to PNG at 150 dpi"
paired "$repeat" "tovalin-cli pdf2img" "'$cli' pdf2img --dpi 150 --pages 101-150 --out '$out' '$big'" \
    "mutool draw" "mutool draw -q -r 150 -o '$out/p%d.png' '$big' 101-150"

echo "== the same 50 pages to JPG, quality 90"
paired "$repeat" "tovalin-cli pdf2img --format jpg" "'$cli' pdf2img --format jpg --dpi 150 --pages 101-150 --out '$out' '$big'" \
    "two pdftoppm processes" "pdftoppm -r 150 -jpeg -jpegopt quality=90 -f 101 -l 125 '$big' '$out/a' & pdftoppm -r 150 -jpeg -jpegopt quality=90 -f 126 -l 150 '$big' '$out/b'; wait"

echo "== page 1 of the manual to PNG at 150 dpi"
paired "$repeat" "tovalin-cli pdf2img" "'$cli' pdf2img --dpi 150 --pages 1 --out '$out' '$big'" \
    "mutool draw" "mutool draw -q -r 150 -o '$out/p%d.png' '$big' 1"

# 40 photos, repeating the batch's JPEGs if there are fewer.
mapfile -t found < <(find "$root/bench/work/images/batch" -maxdepth 1 -iname '*.jpg' | sort)
photos=()
while [ ${#photos[@]} -lt 40 ]; do photos+=("${found[@]:0:$((40 - ${#photos[@]}))}"); done
# Each photo's place on an A4 sheet at 150 dpi: the sheet turns with the
# upright photo.
thumbs="$work/thumbs.sh"
{
    echo 'set -e; i=0'
    for f in "${photos[@]}"; do
        w=$(vipsheader -f width "$f"); h=$(vipsheader -f height "$f")
        o=$(vipsheader -f orientation "$f" 2>/dev/null || echo 1)
        [ "$o" -ge 5 ] 2>/dev/null && { t=$w; w=$h; h=$t; }
        size=1240x1754; [ "$w" -gt "$h" ] && size=1754x1240
        echo "i=\$((i + 1)); vipsthumbnail '$f' --size $size -o \"$out/\$(printf %02d \$i).jpg[Q=90,strip]\""
    done
    echo "img2pdf --pagesize A4 --auto-orient -o '$out/photos.pdf' '$out'/*.jpg; rm '$out'/*.jpg"
} > "$thumbs"
echo "== ${#photos[@]} photos ($(du -ch "${photos[@]}" | tail -n 1 | cut -f1)) to A4 pages"
paired "$repeat" "tovalin-cli img2pdf --page a4" "'$cli' img2pdf --page a4 --out '$out/photos.pdf' $(printf "'%s' " "${photos[@]}")" \
    "vipsthumbnail + img2pdf" "bash '$thumbs'"
rm -rf "$out"
