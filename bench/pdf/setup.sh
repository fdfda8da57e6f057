#!/usr/bin/env bash
# Installs what the PDF benchmark compares against (the qpdf tool, GNU time)
# and takes real PDFs out of Debian's documentation packages into
# bench/work/pdf: one manual of about 1300 pages, and 20 manuals of 10-100
# pages for the merge.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/pdf
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

$sudo apt-get update -qq
$sudo apt-get install -y -qq qpdf time >/dev/null

mkdir -p "$work/debs" "$work/tree" "$work/merge"
cd "$work/debs"
for pkg in texlive-pictures-doc texlive-latex-recommended-doc; do
    ls "$pkg"_*.deb >/dev/null 2>&1 || apt-get download "$pkg"
    [ -e "$work/tree/.$pkg" ] || { dpkg-deb -x "$pkg"_*.deb "$work/tree"; touch "$work/tree/.$pkg"; }
done

big=$(find "$work/tree" -name pgfmanual.pdf | head -n 1)
[ -n "$big" ] || { echo "pgfmanual.pdf not found" >&2; exit 1; }
cp "$big" "$work/big.pdf"
echo "big.pdf: $(qpdf --show-npages "$work/big.pdf") pages, $(stat -c %s "$work/big.pdf") bytes"

# The first 20 unencrypted manuals of 10-100 pages, in name order.
rm -f "$work"/merge/*.pdf
n=0
while IFS= read -r f; do
    pages=$(qpdf --show-npages "$f" 2>/dev/null) || continue
    qpdf --is-encrypted "$f" >/dev/null 2>&1 && continue
    if [ "$pages" -ge 10 ] && [ "$pages" -le 100 ]; then
        n=$((n + 1))
        cp "$f" "$work/merge/$(printf %02d "$n").pdf"
        echo "merge/$(printf %02d "$n").pdf: $pages pages  ($(basename "$f"))"
        [ "$n" -lt 20 ] || break
    fi
done < <(find "$work/tree" -name '*.pdf' ! -name pgfmanual.pdf | sort)
[ "$n" -eq 20 ] || { echo "found only $n PDFs for the merge" >&2; exit 1; }
