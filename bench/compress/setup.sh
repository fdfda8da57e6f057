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
#   photos.pdf   20 phone photos of 3264-4000 pixels (JPEG quality 92), each
#                on a page of its own size at 72 dpi, as common photos-to-PDF
#                tools make them (pages of 45-56 inches)
#   album.pdf    the same photos, one per A4 page
#   images.pdf   pdf.js's test file of five pictures with soft masks in
#                Flate, drawn at up to 674 ppi: copied from $PDFJS (a
#                checkout of mozilla/pdf.js) or downloaded
#   manuals/     the PDF benchmark's manuals: vector text and drawings
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/compress
batch=$here/../work/images/batch
pdfs=$here/../work/pdf
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

$sudo apt-get update -qq
$sudo apt-get install -y -qq ghostscript img2pdf qpdf poppler-utils imagemagick libvips-tools time curl >/dev/null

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

# Three shapes of phone camera: 4000 x 3000, 3264 x 2448 and portrait.
sizes=("4000 --height 3000" "3264 --height 2448" "3000 --height 4000")
photos=()
for i in $(seq 0 19); do
    f=$work/tmp/p$(printf %02d "$i").jpg
    # shellcheck disable=SC2086
    vips thumbnail "${jpegs[$((i + 10))]}" "$f[Q=92]" ${sizes[$((i % 3))]} --size both --crop centre
    photos+=("$f")
done
img2pdf --imgsize 72dpix72dpi -o "$work/photos.pdf" "${photos[@]}"
echo "photos.pdf: 20 pages, $(stat -c %s "$work/photos.pdf") bytes"
img2pdf --pagesize A4 --fit into -o "$work/album.pdf" "${photos[@]}"
echo "album.pdf: 20 pages, $(stat -c %s "$work/album.pdf") bytes"
rm -rf "$work/tmp"

if [ -n "${PDFJS:-}" ] && [ -f "$PDFJS/test/pdfs/images.pdf" ]; then
    cp "$PDFJS/test/pdfs/images.pdf" "$work/images.pdf"
elif [ ! -f "$work/images.pdf" ]; then
    curl -fsSL -o "$work/images.pdf" https://raw.githubusercontent.com/mozilla/pdf.js/master/test/pdfs/images.pdf ||
        echo "images.pdf: not found (set PDFJS to a pdf.js checkout); that workload is skipped" >&2
fi

cp "$pdfs/big.pdf" "$work/manuals/pgfmanual.pdf"
cp "$pdfs"/merge/*.pdf "$work/manuals/"
echo "manuals: $(ls "$work"/manuals/*.pdf | wc -l) files, $(cat "$work"/manuals/*.pdf | wc -c) bytes"
