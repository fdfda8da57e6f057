#!/usr/bin/env bash
# The page operations through tovalin-cli, paired against the qpdf tool on
# the same job, run by run: Debian 12's qpdf 11.3 (/usr/bin/qpdf) and the
# qpdf 12.2 the program is built with (its own tool, kept by the set-up
# beside the library). qpdf writes object streams as ours does; its extract
# is its own selection from the primary document, which keeps the catalogue
# as ours does. Workloads (setup.sh prepares the files): extract 100 pages
# of the 1321-page manual, rotate all of it, split it into one file per
# page, merge the 20 manuals, merge the manual with itself, and rotate a
# one-page file (the start-up).
#   bench/pdf/peers.sh [path/to/tovalin-cli [extract] [rotate] [split] [merge] [self] [one]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/pdf
cli=${1:-$here/../../build/bin/tovalin-cli}
shift $(( $# > 0 ? 1 : 0 ))
workloads=" ${*:-extract rotate split merge self one} "
repeat=${REPEAT:-5}
[ -f "$work/big.pdf" ] || { echo "run bench/pdf/setup.sh first" >&2; exit 1; }
out=$work/out
big=$work/big.pdf
merge_inputs=("$work"/merge/*.pdf)

source "$here/../lib.sh"
source "$here/../../scripts/lib/qpdf12.sh"
qpdf11=/usr/bin/qpdf
qpdf12=$(qpdf12_prefix)/bin/qpdf
[ -x "$qpdf12" ] || { echo "no $qpdf12: run scripts/deps.sh" >&2; exit 1; }
# Warnings about damage qpdf repaired end its run with status 3.
os="--object-streams=generate --warning-exit-0"

one=$work/one.pdf
[ -f "$one" ] || "$qpdf12" --empty --pages "$big" 1 -- "$one"

# job NAME "OURS" "QPDF ARGUMENTS (after the program)"
job() {
    echo "$1"
    paired "$repeat" tovalin "$2" "qpdf 11.3" "$qpdf11 $3"
    paired "$repeat" tovalin "$2" "qpdf 12.2" "$qpdf12 $3"
}

[[ $workloads == *" extract "* ]] && job "extract 101-200 of big.pdf" \
    "$cli pages extract --pages 101-200 --out $out/x.pdf $big" \
    "--no-warn $os $big --pages . 101-200 -- $out/x.pdf"
[[ $workloads == *" rotate "* ]] && job "rotate every page of big.pdf" \
    "$cli pages rotate --angle 90 --out $out/r.pdf $big" \
    "--no-warn $os --rotate=+90 $big $out/r.pdf"
[[ $workloads == *" split "* ]] && job "split big.pdf into pages" \
    "$cli split --mode each --out $out $big" \
    "--no-warn $os --split-pages $big $out/big_%d.pdf"
[[ $workloads == *" merge "* ]] && job "merge ${#merge_inputs[@]} manuals" \
    "$cli merge --out $out/m.pdf ${merge_inputs[*]}" \
    "--no-warn $os --empty --pages ${merge_inputs[*]} -- $out/m.pdf"
[[ $workloads == *" self "* ]] && job "merge big.pdf with itself" \
    "$cli merge --out $out/m.pdf $big $big" \
    "--no-warn $os --empty --pages $big $big -- $out/m.pdf"
[[ $workloads == *" one "* ]] && job "rotate a one-page file" \
    "$cli pages rotate --angle 90 --out $out/r.pdf $one" \
    "--no-warn $os --rotate=+90 $one $out/r.pdf"
rm -rf "$out"
