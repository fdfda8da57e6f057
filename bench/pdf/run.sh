#!/usr/bin/env bash
# Times the PDF engine against the qpdf tool on the workloads that setup.sh
# prepared: merging 20 manuals, splitting a 1300-page manual into one file
# per page, rotating every page of it, and arranging it in reverse order
# with 100 pages of another manual in the middle (also through the command
# line, which counts the pages first). Each command runs REPEAT times
# (default 3) under GNU time; the medians of wall time, processor time (user
# + system, steadier than wall time on a busy machine) and peak memory are
# shown.
#   bench/pdf/run.sh [path/to/bench_pdf [merge] [split] [rotate] [arrange]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/pdf
bench=${1:-$here/../../build/bench/bench_pdf}
shift $(( $# > 0 ? 1 : 0 ))
workloads=" ${*:-merge split rotate arrange} "
repeat=${REPEAT:-3}
[ -x "$bench" ] || { echo "no $bench: build with -DTOVALIN_BENCH=ON" >&2; exit 1; }
[ -f "$work/big.pdf" ] || { echo "run bench/pdf/setup.sh first" >&2; exit 1; }
out=$work/out
merge_inputs=("$work"/merge/*.pdf)

source "$here/../lib.sh"

# measure NAME COMMAND...: prints NAME, wall seconds, processor seconds,
# peak megabytes (medians) and what was written
measure() {
    local name=$1; shift
    time_runs "$repeat" "$@"
    printf '%-30s wall %7.2f s  cpu %7.2f s  peak %7.1f MB  (%s)\n' "$name" "$wall" "$cpu" "$peak_mb" "$(written)"
}

if [[ $workloads == *" merge "* ]]; then
echo "merge: ${#merge_inputs[@]} files, $(cat "${merge_inputs[@]}" | wc -c) bytes"
measure "merge  tovalin" "$bench" merge "$out/merged.pdf" "${merge_inputs[@]}"
measure "merge  qpdf" qpdf --no-warn --empty --pages "${merge_inputs[@]}" -- "$out/merged.pdf"
measure "merge  qpdf, object streams" qpdf --no-warn --object-streams=generate --empty --pages "${merge_inputs[@]}" -- "$out/merged.pdf"
fi

[[ $workloads == *" split "* || $workloads == *" rotate "* ]] &&
echo "big.pdf: $(qpdf --show-npages "$work/big.pdf") pages, $(stat -c %s "$work/big.pdf") bytes"
if [[ $workloads == *" split "* ]]; then
measure "split  tovalin" "$bench" split "$work/big.pdf" "$out"
measure "split  qpdf" qpdf --no-warn --split-pages "$work/big.pdf" "$out/big_%d.pdf"
measure "split  qpdf, object streams" qpdf --no-warn --object-streams=generate --split-pages "$work/big.pdf" "$out/big_%d.pdf"
fi

if [[ $workloads == *" rotate "* ]]; then
measure "rotate tovalin" "$bench" rotate "$work/big.pdf" "$out/rotated.pdf"
measure "rotate qpdf" qpdf --no-warn --rotate=+90 "$work/big.pdf" "$out/rotated.pdf"
measure "rotate qpdf, object streams" qpdf --no-warn --object-streams=generate --rotate=+90 "$work/big.pdf" "$out/rotated.pdf"
fi

if [[ $workloads == *" arrange "* ]]; then
# The longest of the merge's manuals; its pages repeat to make 100.
second=$(for f in "${merge_inputs[@]}"; do echo "$(qpdf --show-npages "$f") $f"; done | sort -n | tail -n 1 | cut -d' ' -f2-)
n=$(qpdf --show-npages "$work/big.pdf")
m=$(qpdf --show-npages "$second")
half=$((n / 2))
list="1-$m"
left=$((100 - m))
while [ "$left" -gt 0 ]; do
    take=$((left < m ? left : m)); list="$list,1-$take"; left=$((left - take))
done
cli=$(dirname "$bench")/../bin/tovalin-cli
echo "arrange: big.pdf $n-$((half + 1)), $(basename "$second") $list, big.pdf $half-1"
measure "arrange tovalin" "$bench" arrange "$out/arranged.pdf" "$work/big.pdf" "$second"
[ -x "$cli" ] && measure "arrange tovalin-cli" "$cli" arrange --out "$out/arranged.pdf" \
    "$work/big.pdf:$n-$((half + 1))" "$second:$list" "$work/big.pdf:$half-1"
measure "arrange qpdf" qpdf --no-warn --empty --pages "$work/big.pdf" "$n-$((half + 1))" "$second" "$list" \
    "$work/big.pdf" "$half-1" -- "$out/arranged.pdf"
measure "arrange qpdf, object streams" qpdf --no-warn --object-streams=generate --empty --pages "$work/big.pdf" \
    "$n-$((half + 1))" "$second" "$list" "$work/big.pdf" "$half-1" -- "$out/arranged.pdf"
fi
rm -rf "$out"
