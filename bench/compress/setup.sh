#!/usr/bin/env bash
# Installs what the compression benchmark compares against (Ghostscript,
# the qpdf tool) and uses (img2pdf, poppler's renderer, ImageMagick's
# compare, GNU time), and makes its workload in bench/work/compress from the
# image and PDF benchmarks' material (their setup scripts run first when
# needed):
#   scanned.pdf  30 of the image batch's photographs (12-24 megapixels) at
#                full resolution, each on an A4 page, as a scanner's or a
#                phone app's "photos to PDF" writes them (JPEGs embedded as
#                they are)
#   phone.pdf    20 photographs of 4000 x 3000 pixels, one per A4 page
#   manuals/     the PDF benchmark's manuals: vector text and drawings
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/compress
batch=$here/../work/images/batch
pdfs=$here/../work/pdf
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

$sudo apt-get update -qq
$sudo apt-get install -y -qq ghostscript img2pdf qpdf poppler-utils imagemagick libvips-tools time >/dev/null

[ -d "$batch" ] || bash "$here/../images/setup.sh"
[ -f "$pdfs/big.pdf" ] || bash "$here/../pdf/setup.sh"

mkdir -p "$work/tmp" "$work/manuals"
mapfile -t jpegs < <(ls "$batch"/*.jpg | sort)
[ "${#jpegs[@]}" -ge 30 ] || { echo "the image batch has only ${#jpegs[@]} JPEGs" >&2; exit 1; }

img2pdf --pagesize A4 --fit into -o "$work/scanned.pdf" "${jpegs[@]:0:30}"
echo "scanned.pdf: 30 pages, $(stat -c %s "$work/scanned.pdf") bytes"

phone=()
for i in $(seq 0 19); do
    f=$work/tmp/$(printf %02d "$i").jpg
    vips thumbnail "${jpegs[$i]}" "$f[Q=90]" 4000 --height 3000 --size both --crop centre
    phone+=("$f")
done
img2pdf --pagesize A4^T --fit into -o "$work/phone.pdf" "${phone[@]}"
echo "phone.pdf: 20 pages, $(stat -c %s "$work/phone.pdf") bytes"
rm -rf "$work/tmp"

cp "$pdfs/big.pdf" "$work/manuals/pgfmanual.pdf"
cp "$pdfs"/merge/*.pdf "$work/manuals/"
echo "manuals: $(ls "$work"/manuals/*.pdf | wc -l) files, $(cat "$work"/manuals/*.pdf | wc -c) bytes"
