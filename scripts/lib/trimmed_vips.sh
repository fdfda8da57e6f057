# A trimmed image library for the portable folder: libvips from Debian 13's
# source package (the newer 8.16 series keeps the soname libvips.so.42 of
# Debian 12's 8.14), configured with only the formats the program opens and
# writes, each built into the library (no loadable modules), and without
# the loaders that pull in SVG with cairo and pango, PDF, ImageMagick,
# OpenEXR, HDF5/MATLAB, FITS with curl and TLS, NIfTI, OpenSlide and FFTW.
#
#   trimmed_vips     prints the prefix whose lib/ holds libvips.so.42 and
#                    libvips-cpp.so.42, building
#                    it the first time (a few minutes) and reusing it while
#                    the source version and the options below are unchanged.
#
# It is built outside the work tree, in ${TOVALIN_CACHE:-~/.cache/tovalin}/vips,
# of which only prefix/ (4 MB) is kept. The prefix also holds
# share/doc/vips/copyright (from the source package's debian/copyright) and
# VERSION, for the folder's licences.

# Formats built in: JPEG, PNG, WebP, TIFF, GIF (cgif), HEIF and AVIF
# (libheif), JPEG XL, EXIF, colour profiles (lcms2), PNG palettes
# (imagequant), and orc for the vector paths. Every other optional
# dependency is off (auto_features=disabled).
TRIMMED_VIPS_OPTIONS=(
    --buildtype=release -Dauto_features=disabled -Dmodules=disabled
    -Dexamples=false -Dppm=false -Danalyze=false -Dradiance=false -Dcplusplus=true -Dintrospection=disabled
    -Djpeg=enabled -Dpng=enabled -Dwebp=enabled -Dtiff=enabled -Dcgif=enabled
    -Dheif=enabled -Djpeg-xl=enabled -Dexif=enabled -Dlcms=enabled
    -Dimagequant=enabled -Dorc=enabled -Dzlib=enabled
)

. "$(dirname "${BASH_SOURCE[0]}")/debian_source.sh"

# The revision taken when the index's cannot be downloaded.
TRIMMED_VIPS_FALLBACK=8.16.1-1+deb13u1
TRIMMED_VIPS_FALLBACK_DSC_SHA256=60205e00d061b9d8072938e04899f2ca2fdac0513068e561d33f7c87fae1ae2e

trimmed_vips() {
    local cache=${TOVALIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovalin}/vips
    local version
    version=$(debian_source_version vips) || return 1
    local stamp="$version ${TRIMMED_VIPS_OPTIONS[*]}"
    local prefix="$cache/prefix"
    if debian_built_current "$prefix" "$stamp" vips "$version"; then
        echo "$prefix"
        return
    fi
    rm -rf "$cache"
    mkdir -p "$cache/source"
    debian_source vips "$version" "$cache/source" "$TRIMMED_VIPS_FALLBACK" "$TRIMMED_VIPS_FALLBACK_DSC_SHA256" || return 1
    meson setup "$cache/build" "$cache/source/vips" --prefix="$prefix" --libdir=lib \
        "${TRIMMED_VIPS_OPTIONS[@]}" >&2 || return 1
    # The two libraries only: not the tools, the tests or the fuzz targets.
    meson compile -C "$cache/build" vips:shared_library vips-cpp:shared_library >&2 || return 1
    mkdir -p "$prefix/lib" "$prefix/share/doc/vips"
    cp -L "$cache/build/libvips/libvips.so.42" "$cache/build/cplusplus/libvips-cpp.so.42" "$prefix/lib/"
    patchelf --remove-rpath "$prefix/lib/libvips.so.42" "$prefix/lib/libvips-cpp.so.42"
    cp "$cache/source/vips/debian/copyright" "$prefix/share/doc/vips/copyright"
    sed -n 's/^Version: //p' "$cache/source"/*.dsc > "$prefix/VERSION"
    echo "$stamp" > "$prefix/STAMP"
    # Only the prefix is reused: the source and the build take 100 MB.
    rm -rf "$cache/source" "$cache/build"
    echo "$prefix"
}
