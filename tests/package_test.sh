#!/usr/bin/env bash
# The portable folder: packaged from this build and moved under a name with
# spaces and Arabic letters, it needs nothing outside itself but base-system
# libraries, ships the Arabic font with its licence, holds no debug
# information, stays under 100 MB without the libraries of formats the
# program never opens, and its self-test and every photo format pass from
# there, read-only, with such a temporary folder too.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

bash "$src/scripts/package.sh" "$build" "$work/made" >/dev/null
mkdir "$work/برامج محمولة"
mv "$work/made/Tovalin" "$work/برامج محمولة/Tovalin"
app="$work/برامج محمولة/Tovalin"

. "$src/scripts/lib/base_system.sh"
status=0
while read -r f; do
    while read -r lib; do
        case "$lib" in
            "$app"/*) ;;
            *) base_system "$lib" || { echo "outside the folder: $lib (needed by ${f#"$app"/})"; status=1; } ;;
        esac
    done < <(ldd "$f" | sed -nE 's/^.* => (\/.*) \(0x[0-9a-f]+\)$/\1/p; s/^[[:space:]]*([^ ]+) => not found$/not-found:\1/p')
done < <(find "$app" -maxdepth 1 -type f -name 'tovalin*'; find "$app/plugins" "$app/lib" -name '*.so*')
for f in qt.conf assets/icon.png assets/logo.png assets/fonts/NotoSansArabic-Regular.ttf \
         assets/fonts/NotoSansArabic-Bold.ttf assets/fonts/Noto-LICENSE.txt plugins/platforms/libqxcb.so \
         translations/qtbase_ar.qm translations/qtbase_fr.qm lib/libvips.so.42 \
         lib/libvips-cpp.so.42 LICENSE.txt licenses/components.tsv; do
    [ -f "$app/$f" ] || { echo "missing: $f"; status=1; }
done
# The image library is the folder's own, with its formats built in: nothing
# of SVG, PDF, ImageMagick, OpenEXR, HDF5, MATLAB, FITS, FFTW or curl.
[ -e "$app/lib/vips-modules" ] && { echo "the folder carries loadable image modules"; status=1; }
for pattern in 'librsvg*' 'libcairo*' 'libpango*' 'libpoppler*' 'libMagick*' 'libOpenEXR*' 'libhdf5*' 'libmatio*' \
               'libcfitsio*' 'libfftw3*' 'libcurl*' 'libopenslide*'; do
    for f in "$app"/lib/$pattern; do
        [ -e "$f" ] && { echo "a library of a format the program never opens: ${f#"$app"/}"; status=1; }
    done
done
size=$(du -sm "$app" | cut -f1)
[ "$size" -lt 100 ] || { echo "the folder is $size MB (100 at most)"; status=1; }
grep -q 'SIL Open Font License' "$app/assets/fonts/Noto-LICENSE.txt" || { echo "the font's licence is not the OFL"; status=1; }
# Every file of another project has its licence text in licenses/, and the
# About dialog's list names it.
. "$src/scripts/lib/licenses.sh"
check_licenses "$app" || status=1
while read -r f; do
    readelf -S "$f" | grep -q '\.debug_\|\.symtab' && { echo "not stripped: ${f#"$app"/}"; status=1; }
done < <(find "$app" -type f \( -name 'tovalin*' -o -name '*.so*' \))

# Run from another folder, read-only, with a bare environment, no display and
# a temporary folder named with spaces and Arabic letters.
mkdir "$work/ملفات مؤقتة 1"
chmod -R a-w "$app"
(cd / && env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$work/ملفات مؤقتة 1" "$app/tovalin" --selftest "$work/تقرير.txt") \
    || { echo "self-test exit $?"; status=1; }
tail -n 1 "$work/تقرير.txt" | grep -qx OK || { echo "self-test report:"; cat "$work/تقرير.txt"; status=1; }

# Every photo format the program reads, read and written again by the
# folder's image library, in its own format and into PNG, AVIF and JPEG XL
# (the encoders ship too). The fixtures come from the system's vips tool.
mkdir "$work/صور" "$work/صور/out"
vips black "$work/صور/0.png" 64 48 --bands 3
formats=(jpg png webp tif gif heic avif)
for ext in "${formats[@]}"; do
    case "$ext" in
        heic) vips copy "$work/صور/0.png" "$work/صور/صورة.$ext[compression=hevc]" ;;
        avif) vips copy "$work/صور/0.png" "$work/صور/صورة.$ext[compression=av1]" ;;
        *) vips copy "$work/صور/0.png" "$work/صور/صورة.$ext" ;;
    esac
done
for fmt in keep png avif jxl; do
    rm -rf "$work/صور/out" && mkdir "$work/صور/out"
    (cd / && env -i PATH=/usr/bin:/bin HOME="$work" "$app/tovalin-cli" images --format "$fmt" --out "$work/صور/out" \
        "${formats[@]/#/$work/صور/صورة.}" >"$work/images.txt" 2>&1) || { echo "images --format $fmt:"; cat "$work/images.txt"; status=1; }
    made=$(find "$work/صور/out" -type f -size +0 | wc -l)
    [ "$made" -eq ${#formats[@]} ] || { echo "images --format $fmt: $made of ${#formats[@]} pictures written"; status=1; }
done
# A photo with camera data, its metadata kept into JPEG XL: the folder's
# newer encoder writes boxes of its own, which must not end up nested.
python3 - "$work/صور/0.png" "$work/صور/كاميرا.jpg" <<'PY' || status=1
import struct, subprocess, sys
jpg = sys.argv[2] + ".plain.jpg"
subprocess.run(["vips", "copy", sys.argv[1], jpg], check=True)
data = open(jpg, "rb").read()
make = b"Cam\0"
ifd = struct.pack("<H", 1) + struct.pack("<HHII", 0x010F, 2, len(make), 8 + 2 + 12 + 4) + struct.pack("<I", 0)
tiff = b"II*\0" + struct.pack("<I", 8) + ifd + make
exif = b"Exif\0\0" + tiff
open(sys.argv[2], "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + data[2:])
PY
rm -rf "$work/صور/jxl" && mkdir "$work/صور/jxl"
(cd / && env -i PATH=/usr/bin:/bin HOME="$work" "$app/tovalin-cli" images --format jxl --metadata keep --out "$work/صور/jxl" \
    "$work/صور/كاميرا.jpg" >"$work/images.txt" 2>&1) || { echo "images --format jxl --metadata keep:"; cat "$work/images.txt"; status=1; }
vips copy "$work/صور/jxl/كاميرا_small.jxl" "$work/صور/jxl/back.png" >/dev/null 2>&1 \
    || { echo "the JPEG XL written with its metadata does not decode"; status=1; }

[ "$status" -eq 0 ] && echo "portable folder: 1 passed, 0 failed" || echo "portable folder: 0 passed, 1 failed"
exit "$status"
