#!/usr/bin/env bash
# Compresses the workloads that setup.sh prepared with tovalin-cli at each
# level, with Ghostscript's /ebook preset (pictures at 150 dpi, the usual
# way people make PDFs smaller) and with qpdf's lossless rewrite, and shows
# for each: the medians of REPEAT runs (default 3) of wall time, processor
# time and peak memory under GNU time; the bytes written; and, for the photo
# PDFs, how close the pages look to the source's: the PSNR in dB of every
# page rendered at 100 dpi by poppler against the source page rendered the
# same way (the worst page and the mean over pages; higher is closer).
# A target size is timed too: "max-5MB" (--max-size 5MB at "balanced").
#   bench/compress/run.sh [path/to/tovalin-cli [photos] [album] [images] [scanned] [phone] [manuals]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/compress
cli=${1:-$here/../../build/bin/tovalin-cli}
shift $(( $# > 0 ? 1 : 0 ))
workloads=${*:-photos album images scanned phone manuals}
repeat=${REPEAT:-3}
[ -x "$cli" ] || { echo "no $cli: build the tovalin-cli target" >&2; exit 1; }
[ -f "$work/scanned.pdf" ] || { echo "run bench/compress/setup.sh first" >&2; exit 1; }
out=$work/out
renders=$work/renders

source "$here/../lib.sh"

# The commands compared, by label; $1 is the source, $2 the output.
tool() {
    case $1 in
    # tovalin exits with 1 when nothing was worth writing or a target was not met
    lossless | balanced | strong) "$cli" compress --level "$1" --out "$3" "$2" 2>/dev/null || [ $? -eq 1 ] ;;
    max-5MB) "$cli" compress --max-size 5MB --out "$3" "$2" 2>/dev/null || [ $? -eq 1 ] ;;
    gs-ebook) gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile="$3" "$2" ;;
    qpdf-9) qpdf --no-warn --recompress-flate --compression-level=9 --object-streams=generate "$2" "$3" ;;
    esac
}
export -f tool
export cli

# render PDF DIR: every page at 100 dpi, as PNG
render() { rm -rf "$2"; mkdir -p "$2"; pdftoppm -r 100 -png "$1" "$2/p"; }

# page_psnr DIR: the PSNR of each of DIR's pages against the source's, one a
# line (99 for identical pages)
page_psnr() {
    local f
    for f in "$renders/source"/*.png; do
        compare -metric PSNR "$f" "$1/$(basename "$f")" null: 2>&1 || true
        echo
    done | awk 'NF { print ($1 == "inf") ? 99 : $1 }'
}

# psnr DIR: "worst mean" PSNR of DIR's pages against the source's
psnr() {
    page_psnr "$1" > "$1.psnr"
    awk '{ s += $1; n++; if (n == 1 || $1 < m) m = $1 } END { printf "%.1f %.1f", m, s / n }' "$1.psnr"
}

# one FILE LABEL [quality]: times LABEL on FILE and prints a table row
one() {
    local src=$1 label=$2 quality=${3:-}
    time_runs "$repeat" bash -c 'tool "$0" "$1" "$2"' "$label" "$src" "$out/out.pdf"
    local bytes=none q=""
    # tovalin writes nothing when it cannot make the file smaller
    [ -f "$out/out.pdf" ] && bytes=$(stat -c %s "$out/out.pdf")
    if [ -n "$quality" ] && [ -f "$out/out.pdf" ]; then
        render "$out/out.pdf" "$renders/$label"
        q=$(psnr "$renders/$label")
        q="psnr worst ${q% *} mean ${q#* } dB"
    fi
    printf '  %-9s %12s bytes  wall %7.2f s  cpu %7.2f s  peak %7.1f MB  %s\n' "$label" "$bytes" "$wall" "$cpu" "$peak_mb" "$q"
}

for w in $workloads; do
    case $w in
    photos | album | images | scanned | phone)
        src=$work/$w.pdf
        [ -f "$src" ] || { echo "$w.pdf: missing, skipped"; continue; }
        echo "$w.pdf: $(qpdf --show-npages "$src") pages, $(stat -c %s "$src") bytes"
        render "$src" "$renders/source"
        labels="balanced gs-ebook strong lossless qpdf-9"
        [ "$w" = photos ] && labels="$labels max-5MB"
        for label in $labels; do one "$src" "$label" quality; done
        for label in balanced strong; do
            echo "  pages where $label is at least as close to the source as gs-ebook:" \
                "$(paste "$renders/$label.psnr" "$renders/gs-ebook.psnr" | awk '$1 >= $2 { k++ } END { print k + 0 "/" NR }')"
        done
        ;;
    manuals)
        total=0
        declare -A sum=()
        for src in "$work"/manuals/*.pdf; do
            total=$((total + $(stat -c %s "$src")))
            for label in lossless balanced strong qpdf-9 gs-ebook; do
                rm -rf "$out"; mkdir -p "$out"
                tool "$label" "$src" "$out/out.pdf" >/dev/null 2>&1 || true
                b=$(stat -c %s "$src")  # nothing written: the source stays as it is
                [ -f "$out/out.pdf" ] && b=$(stat -c %s "$out/out.pdf")
                sum[$label]=$(( ${sum[$label]:-0} + b ))
            done
        done
        echo "manuals: $(ls "$work"/manuals/*.pdf | wc -l) files, $total bytes; bytes after each tool (a file it cannot shrink counts at its own size):"
        for label in lossless balanced strong qpdf-9 gs-ebook; do
            printf '  %-9s %12s bytes  (%s%%)\n' "$label" "${sum[$label]}" "$(awk -v a="${sum[$label]}" -v b="$total" 'BEGIN { printf "%.1f", a * 100 / b }')"
        done
        big=$work/manuals/pgfmanual.pdf
        echo "pgfmanual.pdf alone: $(stat -c %s "$big") bytes"
        for label in lossless qpdf-9; do one "$big" "$label"; done
        ;;
    esac
done
rm -rf "$out" "$renders"
