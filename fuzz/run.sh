#!/usr/bin/env bash
# Fuzzes the engines with libFuzzer for a bounded time.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); targets default to all of them. Builds
# build-fuzz with clang (installing it when missing), writes the seed corpus,
# then runs each target in turn on fuzz/out/corpus/<target> (kept between
# runs, so fuzzing time adds up). Inputs that crash, hang or leak land in
# fuzz/out/crashes/<target>/; copy each into fuzz/regressions/<target>/,
# which the tests replay. fuzz/out/time.log records the seconds run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_ranges fuzz_settings fuzz_pdf fuzz_image)

bash "$root/scripts/deps.sh" clang-14 libclang-rt-14-dev
build=$root/build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DTOVALIN_FUZZ=ON -DTOVALIN_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target make_seeds "${targets[@]}"

out=$root/fuzz/out
mkdir -p "$out/seeds" "$out/logs"
QT_QPA_PLATFORM=offscreen "$build/bin/make_seeds" "$out/seeds" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
status=0
for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/crashes/$t"
    case $t in
        fuzz_image|fuzz_pdf) max_len=65536 ;;
        *) max_len=4096 ;;
    esac
    echo "== $t: $seconds s"
    start=$(date +%s)
    # A hostile file must be refused or done within seconds: 20 s is a hang.
    if ! "$build/bin/$t" "$out/corpus/$t" "$out/seeds/$t" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=4096 -max_len=$max_len -print_final_stats=1 \
        -artifact_prefix="$out/crashes/$t/" >"$out/logs/$t.log" 2>&1; then
        echo "   $t FAILED: see $out/logs/$t.log and $out/crashes/$t/"
        status=1
    fi
    echo "$t $(( $(date +%s) - start ))" >>"$out/time.log"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+ *DONE' "$out/logs/$t.log" | sed 's/^/   /' || true
done
echo "== total seconds per target:"
awk '{ s[$1] += $2 } END { for (t in s) printf "   %s %d\n", t, s[t] }' "$out/time.log"
exit $status
