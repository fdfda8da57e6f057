#!/usr/bin/env bash
# The image batch through the command-line tool beside two Pillow processes
# (pillow.py: shrink-on-load, EXIF orientation, Lanczos), each taking every
# other picture, paired run by run: the batch from setup.sh to JPEG and to
# WebP, at most 1600 pixels wide, quality 82.
#   [REPEAT=5] bench/images/peers.sh [path/to/tovalin-cli]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${1:-$root/build/bin/tovalin-cli}
repeat=${REPEAT:-5}
work=$root/bench/work/images
out=$work/out
[ -x "$cli" ] || { echo "no $cli: build the tovalin-cli target" >&2; exit 1; }
bash "$root/scripts/deps.sh" python3-pil time
[ -d "$work/batch" ] || bash "$here/setup.sh"
source "$here/../lib.sh"
export QT_QPA_PLATFORM=offscreen

pictures=("$work"/batch/*)
odd=() even=()
for i in "${!pictures[@]}"; do
    if (( i % 2 )); then odd+=("'${pictures[i]}'"); else even+=("'${pictures[i]}'"); fi
done
echo "${#pictures[@]} pictures ($(du -shc "${pictures[@]}" | tail -n 1 | cut -f1)), $(nproc) cores"
for fmt in jpg webp; do
    echo "== to $fmt, at most 1600 pixels wide, quality 82"
    pillow="/usr/bin/python3 '$here/pillow.py' $fmt 82 1600 '$out'"
    paired "$repeat" "tovalin-cli images" \
        "'$cli' images --format $fmt --quality 82 --max-width 1600 --out '$out' ${pictures[*]@Q}" \
        "two Pillow processes" "$pillow ${even[*]} & $pillow ${odd[*]}; wait"
done
rm -rf "$out"
