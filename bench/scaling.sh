#!/usr/bin/env bash
# How each parallel job of the command-line tool scales with the cores: run
# on one core (taskset -c 0) and on two (taskset -c 0,1), alternately, REPEAT
# times each (default 3), with the medians of wall time. From the two-core
# speed-up S = t1 / t2, Amdahl's law gives the part that stays serial,
#   s = 2 / S - 1        (from S = 1 / (s + (1 - s) / 2)),
# and with it the speed-up to expect on 8 cores, 1 / (s + (1 - s) / 8). The
# estimate assumes the parallel part keeps dividing evenly and that memory
# bandwidth and the disk keep up; a job whose two-core speed-up is at or below
# 1 is all serial (s = 1), one at or above 2 all parallel (s = 0).
#   Jobs: the image batch's 38 photos to JPEG and to WebP (width 1600,
#   quality 82), pages 1-100 of the long manual to JPG at 150 dpi (drawn as
#   the program chooses, then by one worker process a core), and 40 photos to
#   A4 pages. Workloads from bench/images/setup.sh and
#   bench/pdf/setup.sh, in WORK (default bench/work).
#   [REPEAT=3] [WORK=dir] bench/scaling.sh [path/to/tovalin-cli]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cli=${1:-$root/build/bin/tovalin-cli}
repeat=${REPEAT:-3}
data=${WORK:-$root/bench/work}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
[ -x "$cli" ] || { echo "no $cli: build the tovalin-cli target" >&2; exit 1; }
[ -d "$data/images/batch" ] || { echo "no $data/images/batch: run bench/images/setup.sh" >&2; exit 1; }
[ -f "$data/pdf/big.pdf" ] || { echo "no $data/pdf/big.pdf: run bench/pdf/setup.sh" >&2; exit 1; }
[ "$(nproc --all)" -ge 2 ] || { echo "needs two cores" >&2; exit 1; }
source "$here/lib.sh"
export QT_QPA_PLATFORM=offscreen

mapfile -t batch < <(find "$data/images/batch" -maxdepth 1 -type f | sort)
mapfile -t found < <(find "$data/images/batch" -maxdepth 1 -iname '*.jpg' | sort)
photos=()
while [ ${#photos[@]} -lt 40 ]; do photos+=("${found[@]:0:$((40 - ${#photos[@]}))}"); done
big=$data/pdf/big.pdf

# With workers_per_core=1, PDF pages are drawn by one worker process a core
# of the run, whatever the job's size; otherwise the program chooses, as it
# does for its users (one process on one core or for a short job).
workers_per_core=""

# wall_of CPUS COMMAND...: the wall seconds of one run on CPUS, $out emptied first
wall_of() {
    local cpus=$1; shift
    local workers=()
    [ -z "$workers_per_core" ] || workers=(env "TOVALIN_RENDER_WORKERS=$(tr ',' '\n' <<<"$cpus" | wc -l)")
    rm -rf "$out"; mkdir -p "$out"
    /usr/bin/time -f "%e" -o "$work/time.txt" taskset -c "$cpus" "${workers[@]}" "$@" >/dev/null 2>"$work/stderr.txt" ||
        { echo "failed: $*" >&2; tail -n 3 "$work/stderr.txt" >&2; exit 1; }
    cat "$work/time.txt"
}

# job NAME COMMAND...: one row of the table
job() {
    local name=$1; shift
    local ones=() twos=()
    for _ in $(seq "$repeat"); do
        ones+=("$(wall_of 0 "$@")")
        twos+=("$(wall_of 0,1 "$@")")
    done
    local t1 t2
    t1=$(printf '%s\n' "${ones[@]}" | median "$repeat")
    t2=$(printf '%s\n' "${twos[@]}" | median "$repeat")
    awk -v name="$name" -v t1="$t1" -v t2="$t2" 'BEGIN {
        S = t2 > 0 ? t1 / t2 : 1
        s = 2 / S - 1; if (s < 0) s = 0; if (s > 1) s = 1
        printf "%-34s %8.2f %8.2f %7.2fx %8.2f %7.2fx\n", name, t1, t2, S, s, 1 / (s + (1 - s) / 8)
    }'
}

echo "$(nproc --all) cores, load $(cut -d' ' -f1-3 /proc/loadavg); medians of $repeat runs, 1 and 2 cores alternating"
printf '%-34s %8s %8s %8s %8s %8s\n' "job" "1 core" "2 cores" "speed-up" "serial" "8 cores"
job "${#batch[@]} images to JPEG" "$cli" images --format jpg --quality 82 --max-width 1600 --out "$out" "${batch[@]}"
job "${#batch[@]} images to WebP" "$cli" images --format webp --quality 82 --max-width 1600 --out "$out" "${batch[@]}"
job "PDF pages 1-100 to JPG, 150 dpi" "$cli" pdf2img --format jpg --dpi 150 --pages 1-100 --out "$out" "$big"
workers_per_core=1
job "  the same, a worker a core" "$cli" pdf2img --format jpg --dpi 150 --pages 1-100 --out "$out" "$big"
workers_per_core=""
job "${#photos[@]} photos to A4 pages" "$cli" img2pdf --page a4 --out "$out/photos.pdf" "${photos[@]}"
echo "times in seconds; serial: Amdahl's serial fraction s = 2/S - 1; 8 cores: 1 / (s + (1 - s)/8)"
