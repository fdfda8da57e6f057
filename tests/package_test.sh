#!/usr/bin/env bash
# The portable folder: packaged from this build, moved elsewhere, it needs
# nothing outside itself but base-system libraries, and its self-test passes.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$src/scripts/package.sh" "$build" "$work/made" >/dev/null
mv "$work/made/Tovalin" "$work/moved"
app="$work/moved"

. "$src/scripts/lib/base_system.sh"
status=0
while read -r f; do
    while read -r lib; do
        case "$lib" in
            "$app"/*) ;;
            *) base_system "$lib" || { echo "outside the folder: $lib (needed by ${f#$app/})"; status=1; } ;;
        esac
    done < <(ldd "$f" | awk '/=> \//{print $3} /not found/{print "not-found:" $1}')
done < <(find "$app" -maxdepth 1 -type f -name 'tovalin*'; find "$app/plugins" "$app/lib" -name '*.so*')
[ -f "$app/qt.conf" ] && [ -f "$app/assets/icon.png" ] && [ -f "$app/assets/logo.png" ] || { echo "qt.conf or assets missing"; status=1; }

# Run from another folder, with a bare environment and no display.
(cd / && env -i PATH=/usr/bin:/bin HOME="$work" "$app/tovalin" --selftest "$work/report.txt") || { echo "self-test exit $?"; status=1; }
tail -n 1 "$work/report.txt" | grep -qx OK || { echo "self-test report:"; cat "$work/report.txt"; status=1; }
[ "$status" -eq 0 ] && echo "portable folder: 1 passed, 0 failed" || echo "portable folder: 0 passed, 1 failed"
exit "$status"
