#!/usr/bin/env bash
# Hostile inputs against every command that opens them: small files that
# stand for gigabytes or for endless work. For each run: its exit status,
# wall seconds and the peak memory of the whole process tree (proportional
# set sizes summed, sampled every 100 ms), against a ceiling of 1 GB. A run
# still going after LIMIT seconds (60 by default) is stopped and counted
# as over.
#   [LIMIT=60] bench/hostile/run.sh [path/to/tovalin-cli]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${1:-$root/build/bin/tovalin-cli}
limit=${LIMIT:-60}
work=$root/bench/work/hostile
[ -x "$cli" ] || { echo "no $cli: build the tovalin-cli target" >&2; exit 1; }
command -v vips >/dev/null || { echo "needs the vips tool (libvips-tools)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/out"
export QT_QPA_PLATFORM=offscreen

python3 "$here/fixtures.py" "$work"
# Pictures beyond what their output format holds.
vips black "$work/long.png" 70000 1000 --bands 3
vips black "$work/flat_10000.png" 10000 10000 --bands 3

. "$root/bench/lib.sh"

over=0
run() {
    local name=$1; shift
    rm -rf "$work/out"; mkdir -p "$work/out"
    local start peak=0 kb status
    start=$(date +%s.%N)
    "$cli" "$@" >/dev/null 2>"$work/stderr.txt" &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        kb=$(tree_kb "$pid"); [ "$kb" -gt "$peak" ] && peak=$kb
        if awk -v s="$start" -v now="$(date +%s.%N)" -v l="$limit" 'BEGIN { exit !(now - s > l) }'; then
            pkill -KILL -P "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null
        fi
        sleep 0.1
    done
    wait "$pid"; status=$?
    local wall verdict=ok
    wall=$(awk -v s="$start" -v now="$(date +%s.%N)" 'BEGIN { printf "%.2f", now - s }')
    if [ "$peak" -gt $((1024 * 1024)) ] || [ "$status" -gt 128 ]; then verdict=OVER; over=$((over + 1)); fi
    printf '  %-34s exit %3d  %7s s  peak %7.1f MB  %s\n' "$name" "$status" "$wall" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$verdict"
    printf '      %s\n' "$(head -c 160 "$work/stderr.txt" | tr '\n' ' ')"
}

echo "A form that draws itself ($(stat -c %s "$work/self_drawing_form.pdf") bytes):"
for c in pdf2img blank-pages; do run "$c" "$c" "$work/self_drawing_form.pdf"; done
run "stamp" stamp --numbers '{n}' --out "$work/out/s.pdf" "$work/self_drawing_form.pdf"
echo "An object stream that inflates to 2 GB ($(stat -c %s "$work/inflates_to_2gb.pdf") bytes):"
run "pdf2img" pdf2img --out "$work/out/x" "$work/inflates_to_2gb.pdf"
run "blank-pages" blank-pages "$work/inflates_to_2gb.pdf"
run "compress" compress --out "$work/out/c.pdf" "$work/inflates_to_2gb.pdf"
run "merge" merge --out "$work/out/m.pdf" "$work/inflates_to_2gb.pdf"
run "arrange" arrange --out "$work/out/a.pdf" "$work/inflates_to_2gb.pdf:1"
run "stamp" stamp --numbers '{n}' --out "$work/out/s.pdf" "$work/inflates_to_2gb.pdf"
echo "A page whose content stream inflates to 2 GB ($(stat -c %s "$work/content_inflates_to_2gb.pdf") bytes):"
run "pdf2img" pdf2img --out "$work/out/x" "$work/content_inflates_to_2gb.pdf"
run "blank-pages" blank-pages "$work/content_inflates_to_2gb.pdf"
run "stamp" stamp --numbers '{n}' --out "$work/out/s.pdf" "$work/content_inflates_to_2gb.pdf"
run "compress" compress --out "$work/out/c.pdf" "$work/content_inflates_to_2gb.pdf"
echo "100,000 pages ($(stat -c %s "$work/100000_pages.pdf") bytes):"
run "stamp, numbers" stamp --numbers '{n} / {total}' --out "$work/out/s.pdf" "$work/100000_pages.pdf"
run "split in tens of thousands" split --mode every --every 10000 --out "$work/out" "$work/100000_pages.pdf"
run "merge" merge --out "$work/out/m.pdf" "$work/100000_pages.pdf"
echo "Pictures beyond their output format:"
run "70000 x 1000 to AVIF" images --format avif --out "$work/out" "$work/long.png"
run "10000 x 10000 to JPEG XL" images --format jxl --out "$work/out" "$work/flat_10000.png"
echo "$over run(s) over 1 GB or killed"
