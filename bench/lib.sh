# Shared by the benchmark scripts: source it, with $out (emptied before each
# run) and $work (for GNU time's report) set.

# median N: the middle one of the N numbers on standard input
median() { sort -g | sed -n "$(( ($1 + 1) / 2 ))p"; }

# time_runs REPEAT COMMAND...: runs COMMAND REPEAT times under GNU time and
# sets wall and cpu (user + system) seconds and peak_mb to the medians
time_runs() {
    local repeat=$1; shift
    local walls=() cpus=() mems=()
    for _ in $(seq "$repeat"); do
        rm -rf "$out"; mkdir -p "$out"
        /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null
        read -r e u s m < "$work/time.txt"
        walls+=("$e"); cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"); mems+=("$m")
    done
    wall=$(printf '%s\n' "${walls[@]}" | median "$repeat")
    cpu=$(printf '%s\n' "${cpus[@]}" | median "$repeat")
    peak_mb=$(awk -v m="$(printf '%s\n' "${mems[@]}" | median "$repeat")" 'BEGIN { print m / 1024 }')
}

# written: what the last run left in $out, as "N files, B bytes"
written() { echo "$(find "$out" -type f | wc -l) files, $(du -sb "$out" | cut -f1) bytes"; }

# paired REPEAT NAME_A "COMMAND A" NAME_B "COMMAND B": runs the two shell
# commands alternately REPEAT times, A then B, each under GNU time with $out
# emptied first, and prints for each the medians of wall seconds, processor
# seconds (user + system) and peak megabytes, then the median of the
# run-by-run ratios A / B of wall time and of peak memory.
paired() {
    local repeat=$1 name_a=$2 cmd_a=$3 name_b=$4 cmd_b=$5
    local wa=() ca=() ma=() wb=() cb=() mb=() rw=() rm_=()
    for _ in $(seq "$repeat"); do
        for side in a b; do
            local cmd=$cmd_a
            [ "$side" = b ] && cmd=$cmd_b
            rm -rf "$out"; mkdir -p "$out"
            /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" bash -c "$cmd" >/dev/null 2>"$work/stderr.txt" ||
                { echo "failed: $cmd" >&2; tail -n 3 "$work/stderr.txt" >&2; return 1; }
            read -r e u s m < "$work/time.txt"
            if [ "$side" = a ]; then
                wa+=("$e"); ca+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"); ma+=("$m")
                bytes_a=$(du -sb "$out" | cut -f1)
            else
                wb+=("$e"); cb+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"); mb+=("$m")
                bytes_b=$(du -sb "$out" | cut -f1)
                rw+=("$(awk -v a="${wa[-1]}" -v b="$e" 'BEGIN { print (b > 0 ? a / b : 0) }')")
                rm_+=("$(awk -v a="${ma[-1]}" -v b="$m" 'BEGIN { print (b > 0 ? a / b : 0) }')")
            fi
        done
    done
    local med='sort -g | sed -n "$(( (repeat + 1) / 2 ))p"'
    printf '  %-28s wall %6.2f s  cpu %6.2f s  peak %6.1f MB  %11d bytes\n' "$name_a" \
        "$(printf '%s\n' "${wa[@]}" | eval "$med")" "$(printf '%s\n' "${ca[@]}" | eval "$med")" \
        "$(awk -v m="$(printf '%s\n' "${ma[@]}" | eval "$med")" 'BEGIN { print m / 1024 }')" "$bytes_a"
    printf '  %-28s wall %6.2f s  cpu %6.2f s  peak %6.1f MB  %11d bytes\n' "$name_b" \
        "$(printf '%s\n' "${wb[@]}" | eval "$med")" "$(printf '%s\n' "${cb[@]}" | eval "$med")" \
        "$(awk -v m="$(printf '%s\n' "${mb[@]}" | eval "$med")" 'BEGIN { print m / 1024 }')" "$bytes_b"
    printf '  ratio (median of pairs)      time %.2fx  peak memory %.2fx  bytes %.2fx\n' \
        "$(printf '%s\n' "${rw[@]}" | eval "$med")" "$(printf '%s\n' "${rm_[@]}" | eval "$med")" \
        "$(awk -v a="$bytes_a" -v b="$bytes_b" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

# tree_kb PID: the summed proportional set size of PID and its descendants,
# in kilobytes
tree_kb() {
    local total p
    total=$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || true)
    total=${total:-0}
    for p in $(pgrep -P "$1" 2>/dev/null || true); do
        total=$((total + $(tree_kb "$p")))
    done
    echo "$total"
}
