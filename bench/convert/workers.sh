#!/usr/bin/env bash
# PDF to images drawn by worker processes: the first 200 pages of the long
# manual to JPG and to PNG at 150 dpi, on every core and on one
# (taskset -c 0), each run's wall and processor seconds and the peak memory
# of the whole process tree (the tool and its workers, proportional set
# sizes summed, sampled every 100 ms, which costs a little processor time
# itself; GNU time's peak is one process's).
# With a second tool (an older build), the two run alternately.
#   [REPEAT=3] [PAGES=1-200] bench/convert/workers.sh [path/to/tovalin-cli [path/to/other/tovalin-cli]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${1:-$root/build/bin/tovalin-cli}
other=${2:-}
repeat=${REPEAT:-3}
pages=${PAGES:-1-200}
work=$root/bench/work/workers
out=$work/out
big=$root/bench/work/pdf/big.pdf
[ -x "$cli" ] || { echo "no $cli: build the tovalin-cli target" >&2; exit 1; }
[ -f "$big" ] || bash "$root/bench/pdf/setup.sh"
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen

. "$root/bench/lib.sh"

# run NAME COMMAND...: one run, with its figures on one line
run() {
    local name=$1; shift
    rm -rf "$out"
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 &
    local pid=$! peak=0 kb
    while kill -0 "$pid" 2>/dev/null; do
        kb=$(tree_kb "$pid")
        [ "$kb" -gt "$peak" ] && peak=$kb
        sleep 0.1
    done
    wait "$pid"
    read -r e u s < "$work/time.txt"
    printf '  %-44s wall %6.2f s  cpu %6.2f s  tree peak %5d MB  %d files\n' "$name" "$e" \
        "$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" $((peak / 1024)) "$(find "$out" -type f | wc -l)"
}

echo "== pages $pages of the manual at 150 dpi; load $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
for _ in $(seq "$repeat"); do
    for fmt in jpg png; do
        for cores in all one; do
            pin=(); [ "$cores" = one ] && pin=(taskset -c 0)
            for tool in "$cli" ${other:+"$other"}; do
                run "$fmt, $cores core(s), $tool" \
                    "${pin[@]}" "$tool" pdf2img --format "$fmt" --dpi 150 --pages "$pages" --out "$out" "$big"
            done
        done
    done
done
rm -rf "$out"
