#!/usr/bin/env bash
# Makes the portable program folder dist/Tovalin/ and dist/Tovalin-1.0.0-linux-x86_64.tar.gz:
# the two executables, assets/ (images and the fonts), qt.conf, the Qt
# plugins the program uses and every shared library they need except the
# base system's (scripts/lib/base_system.sh), found through run-time search
# paths relative to the executable, and licenses/ with the licence text of
# each (scripts/lib/licenses.sh). Everything in the folder is stripped; the
# build keeps its debug information.
#
#   bash scripts/package.sh                   build the programs in build-release/ and package into dist/
#   bash scripts/package.sh BUILD_DIR DEST    package an existing build into DEST (no tarball)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ge 2 ]; then
    build=$1
    dest=$2
    tarball=no
else
    bash scripts/deps.sh
    build=build-release
    # Only what the folder holds: no tests, fuzz targets or benchmarks.
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTOVALIN_TESTS=OFF -DTOVALIN_BENCH=OFF -DTOVALIN_DEV_TOOLS=OFF >/dev/null
    cmake --build "$build" --target tovalin tovalin-cli tovalin-tools
    dest=dist
    tarball=yes
fi
for tool in patchelf meson dpkg-source icupkg; do
    command -v "$tool" >/dev/null || { bash scripts/deps.sh; break; }
done

version=$(sed -n 's/^project(Tovalin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
app="$dest/Tovalin"
rm -rf "$app"
mkdir -p "$app/lib" "$app/plugins"

cp "$build/bin/tovalin" "$build/bin/tovalin-cli" "$app/"
# The command-line tool's module, which its commands on pictures and rendered
# pages load.
cp "$build/bin/lib/libtovalin-tools.so" "$app/lib/"
cp -r "$build/bin/assets" "$app/"
cp LICENSE "$app/LICENSE.txt"
# Each file of another project in the folder, and the system file it came
# from: its package gives the licence.
sources=("lib/libtovalin-tools.so"$'\t'own)
font_dir=$(sed -n 's/^TOVALIN_FONT_DIR:PATH=//p' "$build/CMakeCache.txt")
for f in "$app"/assets/fonts/*.ttf; do
    sources+=("assets/fonts/$(basename "$f")"$'\t'"${font_dir:-/usr/share/fonts/truetype/noto}/$(basename "$f")")
done
printf '[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n' > "$app/qt.conf"
# Qt's own texts (the file dialogs) in the program's other languages.
mkdir -p "$app/translations"
qt_translations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS 2>/dev/null || echo /usr/share/qt6/translations)
for lang in ar fr; do
    cp "$qt_translations/qtbase_$lang.qm" "$app/translations/"
    sources+=("translations/qtbase_$lang.qm"$'\t'"$qt_translations/qtbase_$lang.qm")
done

# The plugins the program loads: the X11 window system and the offscreen one
# (self-test and command line), the GL integrations xcb looks for, the input
# methods (compose key, IBus) and the JPEG, GIF and ICO image formats.
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
for p in platforms/libqxcb.so platforms/libqoffscreen.so \
         xcbglintegrations/libqxcb-glx-integration.so xcbglintegrations/libqxcb-egl-integration.so \
         platforminputcontexts/libcomposeplatforminputcontextplugin.so \
         platforminputcontexts/libibusplatforminputcontextplugin.so \
         imageformats/libqjpeg.so imageformats/libqgif.so imageformats/libqico.so; do
    mkdir -p "$app/plugins/$(dirname "$p")"
    cp "$qt_plugins/$p" "$app/plugins/$p"
    sources+=("plugins/$p"$'\t'"$qt_plugins/$p")
done

# The image library: a build of its own with only the formats the program
# opens and writes, all inside the library (scripts/lib/trimmed_vips.sh),
# in place of the system's, whose loadable formats and dependencies (SVG,
# PDF, ImageMagick, OpenEXR, HDF5, FITS...) the program never uses. The
# program was built against the system's headers of the same soname; the
# check after bundling makes sure every symbol it needs is there.
. scripts/lib/trimmed_vips.sh
vips_prefix=$(trimmed_vips)
for lib in libvips.so.42 libvips-cpp.so.42; do
    cp -L "$vips_prefix/lib/$lib" "$app/lib/"
    sources+=("lib/$lib"$'\t'"$vips_prefix/lib/$lib")
done
BUILT_COMPONENTS=("$vips_prefix"$'\t'vips$'\t'"$(cat "$vips_prefix/VERSION")"$'\t'"$vips_prefix/share/doc/vips/copyright")

# The PDF library is linked into both programs and the command-line tool's
# module (scripts/lib/qpdf12.sh): no
# file of its own, but its licence goes with them.
. scripts/lib/qpdf12.sh
qpdf_prefix=$(qpdf12_prefix)
BUILT_COMPONENTS+=("$qpdf_prefix"$'\t'qpdf$'\t'"$(cat "$qpdf_prefix/VERSION")"$'\t'"$qpdf_prefix/share/doc/qpdf/copyright")
sources+=("tovalin, tovalin-cli, lib/libtovalin-tools.so (libqpdf)"$'\t'"$qpdf_prefix/lib/libqpdf.a")

. scripts/lib/base_system.sh

# Copies the libraries outside the base system that the given files need,
# transitively (ldd lists the whole tree, the base system's own needs too).
bundle() {
    local todo=("$@") f lib
    while [ ${#todo[@]} -gt 0 ]; do
        f=${todo[0]}
        todo=("${todo[@]:1}")
        while read -r lib; do
            [ -n "$lib" ] || continue
            base_system "$lib" && continue
            [ -e "$app/lib/$(basename "$lib")" ] && continue
            cp -L "$lib" "$app/lib/"
            sources+=("lib/$(basename "$lib")"$'\t'"$lib")
            todo+=("$app/lib/$(basename "$lib")")
        done < <(LD_LIBRARY_PATH="$vips_prefix/lib" ldd "$f" | awk '/=> \//{print $3}')
    done
}

mapfile -t plugins < <(find "$app/plugins" -name '*.so' | sort)
bundle "$app/tovalin" "$app/tovalin-cli" "$app/lib/libtovalin-tools.so" "${plugins[@]}" "$app/lib/libvips.so.42" \
    "$app/lib/libvips-cpp.so.42"
if LD_LIBRARY_PATH="$app/lib" ldd -r "$app/tovalin" "$app/tovalin-cli" "$app/lib/libtovalin-tools.so" 2>&1 | grep 'undefined symbol'; then
    echo "package: the image library built for the folder lacks symbols the program needs" >&2
    exit 1
fi

# libheif's HEVC encoder, which the program never uses
# (scripts/lib/hevc_encoder_stub.sh): the folder's own stand-in, under the
# program's licence.
. scripts/lib/hevc_encoder_stub.sh
stubbed=$(hevc_encoder_stub "$app/lib")
if [ -n "$stubbed" ]; then
    for i in "${!sources[@]}"; do
        [ "${sources[$i]%%$'\t'*}" = "$stubbed" ] && sources[i]="$stubbed"$'\t'own
    done
fi

# Qt Core's ICU with data for the program's languages only
# (scripts/lib/trimmed_icu.sh): a quarter of the size of the whole.
. scripts/lib/trimmed_icu.sh
for lib in "$app"/lib/libicudata.so.*; do
    [ -e "$lib" ] || continue
    icu_source=$(awk -F'\t' -v f="lib/$(basename "$lib")" '$1 == f { print $2 }' <(printf '%s\n' "${sources[@]}"))
    trimmed_icudata "$icu_source" "$app/lib"
done

. scripts/lib/licenses.sh
gather_licenses "$app" "$version" "${sources[@]}"

chmod u+w "$app"/lib/*.so*
strip --strip-unneeded "$app/tovalin" "$app/tovalin-cli" "$app"/lib/*.so* "${plugins[@]}"

# DT_RPATH rather than DT_RUNPATH: the loader then searches the folder first
# also for what the base system's libraries need (libX11 needs libXau and
# libXdmcp, FreeType needs libpng), so the folder's copies are the ones used
# and LD_LIBRARY_PATH cannot swap them.
patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$app/tovalin" "$app/tovalin-cli"
for lib in "$app"/lib/*.so*; do
    patchelf --force-rpath --set-rpath '$ORIGIN' "$lib"
done
for p in "${plugins[@]}"; do
    patchelf --force-rpath --set-rpath '$ORIGIN/../../lib' "$p"
done

if [ "$tarball" = yes ]; then
    tar -C "$dest" -czf "$dest/Tovalin-$version-linux-x86_64.tar.gz" Tovalin
    realpath "$dest/Tovalin-$version-linux-x86_64.tar.gz"
fi
echo "$(du -sm "$app" | cut -f1) MB in $(find "$app" -type f | wc -l) files" >&2
realpath "$app"
