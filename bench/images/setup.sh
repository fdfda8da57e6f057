#!/usr/bin/env bash
# Installs what the image benchmark compares against (libvips' tools,
# ImageMagick, GNU time, exiftool) and makes its batch in
# bench/work/images/batch from real photographs in Debian's wallpaper
# packages, scaled and cropped to camera sizes of 12-24 megapixels: 32 JPEGs,
# 6 of them portraits stored sideways with EXIF orientation 6, and 6 PNGs
# with an alpha channel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$here/../work/images
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

$sudo apt-get update -qq
$sudo apt-get install -y -qq libvips-tools imagemagick time libimage-exiftool-perl >/dev/null

mkdir -p "$work/debs" "$work/tree"
cd "$work/debs"
for pkg in plasma-workspace-wallpapers mate-backgrounds; do
    ls "$pkg"_*.deb >/dev/null 2>&1 || apt-get download "$pkg"
    [ -e "$work/tree/.$pkg" ] || { dpkg-deb -x "$pkg"_*.deb "$work/tree"; touch "$work/tree/.$pkg"; }
done

# One picture per wallpaper, its biggest file: Plasma ships every wallpaper
# at several resolutions side by side, a dark variant and a small preview.
# The JPEGs are made from JPEG sources, which are the photographs.
pick() {
    find "$work/tree" -type f -iname "$1" ! -iname 'screenshot.*' -printf '%s\t%p\n' |
        awk -F '\t' '{ key = $2; sub("/contents/images.*", "", key); print key "\t" $1 "\t" $2 }' |
        sort -t $'\t' -k1,1 -k2,2nr | awk -F '\t' '$1 != last { print $3; last = $1 }' | sort
}
mapfile -t jpegs < <(pick '*.jpg')
mapfile -t pngs < <(pick '*.png')
[ "${#jpegs[@]}" -ge 32 ] && [ "${#pngs[@]}" -ge 6 ] ||
    { echo "found only ${#jpegs[@]} JPEGs and ${#pngs[@]} PNGs" >&2; exit 1; }
photos=("${jpegs[@]:0:32}" "${pngs[@]:0:6}")

batch=$work/batch
rm -rf "$batch" "$work/tmp"
mkdir -p "$batch" "$work/tmp"
sizes=(4000x3000 4608x3456 5472x3648 6000x4000)  # 12, 16, 20 and 24 megapixels
# camera SRC W H OUT: SRC scaled to cover W x H and cropped to it, as RGB.
camera() {
    vips thumbnail "$1" "$work/tmp/cover.v" "$2" --height "$3" --size both --crop centre
    vips colourspace "$work/tmp/cover.v" "$work/tmp/srgb.v" srgb
    vips extract_band "$work/tmp/srgb.v" "$4" 0 --n 3
}

sideways=0
for i in $(seq 0 37); do
    src=${photos[$i]}
    size=${sizes[$((i % 4))]}
    w=${size%x*} h=${size#*x}
    name=$(printf '%02d' "$i")
    if [ "$i" -ge 32 ]; then
        # Alpha fading from left to right over the photo.
        camera "$src" "$w" "$h" "$work/tmp/rgb3.v"
        vips grey "$work/tmp/alpha.v" "$w" "$h" --uchar
        vips bandjoin "$work/tmp/rgb3.v $work/tmp/alpha.v" "$batch/$name.png"
    elif [ $((i % 5)) -eq 4 ] && [ "$sideways" -lt 6 ]; then
        # A portrait as a camera stores it: the sensor's landscape pixels
        # and a tag asking viewers to turn them a quarter clockwise.
        camera "$src" "$h" "$w" "$work/tmp/up3.v"
        vips rot "$work/tmp/up3.v" "$work/tmp/side.v" d270
        vips jpegsave "$work/tmp/side.v" "$batch/$name.jpg" --Q 92
        exiftool -q -overwrite_original -n -Orientation=6 "$batch/$name.jpg"
        sideways=$((sideways + 1))
    else
        camera "$src" "$w" "$h" "$work/tmp/rgb3.v"
        vips jpegsave "$work/tmp/rgb3.v" "$batch/$name.jpg" --Q 92
    fi
    echo "$name: $(vipsheader "$batch/$name".*)  ($(basename "$(dirname "$(dirname "$(dirname "$src")")")")/$(basename "$src"))"
done
rm -rf "$work/tmp"
echo "batch: $(ls "$batch"/*.jpg | wc -l) JPEGs ($sideways sideways), $(ls "$batch"/*.png | wc -l) PNGs, $(du -sh "$batch" | cut -f1)"

# The same JPEGs as a phone would store them: HEIC (HEVC), upright pixels
# (a phone turns portraits with the container, which libvips cannot write;
# turned pixels decode the same), in bench/work/images/heic.
heic=$work/heic
rm -rf "$heic"
mkdir -p "$heic"
for f in "$batch"/*.jpg; do
    name=$(basename "$f" .jpg)
    vips autorot "$f" "$heic/$name.v"
    vips heifsave "$heic/$name.v" "$heic/$name.heic" --Q 50 --effort 0
    rm "$heic/$name.v"
done
echo "heic: $(ls "$heic"/*.heic | wc -l) files, $(du -sh "$heic" | cut -f1)"
