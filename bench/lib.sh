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
