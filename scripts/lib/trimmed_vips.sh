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

TRIMMED_VIPS_SUITE=trixie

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

_vips_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "trimmed_vips: $* needs root; run as root or install sudo" >&2
        return 1
    fi
}

# The version of the vips source package in the suite's source index ("" when
# the index has none yet).
_vips_source_version() {
    apt-cache showsrc vips 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n1
}

# A mirror's index can name a revision whose files it no longer holds; then
# the revision below, whose description file is pinned by its checksum (it
# lists the checksums of the rest, which dpkg-source checks).
TRIMMED_VIPS_FALLBACK=8.16.1-1+deb13u1
TRIMMED_VIPS_FALLBACK_DSC_SHA256=60205e00d061b9d8072938e04899f2ca2fdac0513068e561d33f7c87fae1ae2e

# _vips_get_source VERSION DIR: the unpacked source, with Debian's patches
# applied, in DIR/vips.
_vips_get_source() {
    local version=$1 dir=$2
    (
        cd "$dir" || exit 1
        if ! apt-get source -qq --download-only "vips=$version" >&2 2>/dev/null; then
            rm -f ./*
            local pool=http://deb.debian.org/debian/pool/main/v/vips dsc=vips_$TRIMMED_VIPS_FALLBACK.dsc f
            echo "trimmed_vips: vips $version cannot be downloaded; taking $TRIMMED_VIPS_FALLBACK" >&2
            curl -fsSL -o "$dsc" "$pool/${dsc//+/%2b}" || exit 1
            echo "$TRIMMED_VIPS_FALLBACK_DSC_SHA256  $dsc" | sha256sum -c --quiet - >&2 || exit 1
            for f in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dsc"); do
                curl -fsSL -o "$f" "$pool/${f//+/%2b}" || exit 1
            done
        fi
        dpkg-source -x ./*.dsc vips >&2
    )
}

trimmed_vips() {
    local cache=${TOVALIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovalin}/vips
    local list=/etc/apt/sources.list.d/tovalin-$TRIMMED_VIPS_SUITE-src.sources
    if [ ! -f "$list" ]; then
        # Source packages only: nothing is installed from the newer suite.
        printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $TRIMMED_VIPS_SUITE" \
            "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
            | _vips_as_root tee "$list" >/dev/null
    fi
    local version
    version=$(_vips_source_version)
    if [ -z "$version" ]; then
        _vips_as_root apt-get update -qq >&2
        version=$(_vips_source_version)
    fi
    [ -n "$version" ] || { echo "trimmed_vips: no vips source package in $TRIMMED_VIPS_SUITE" >&2; return 1; }
    local stamp="$version ${TRIMMED_VIPS_OPTIONS[*]}"
    local prefix="$cache/prefix"
    if [ -f "$prefix/STAMP" ] && [ "$(cat "$prefix/STAMP")" = "$stamp" ]; then
        # Built from the pinned revision while the index's could not be
        # downloaded: rebuilt once that one can.
        local dsc
        dsc=$(apt-get source -qq --print-uris "vips=$version" 2>/dev/null | awk -F"'" '$2 ~ /\.dsc$/ { print $2 }')
        if [ "$(cat "$prefix/VERSION")" = "$version" ] || [ -z "$dsc" ] || ! curl -fsI "$dsc" >/dev/null 2>&1; then
            echo "$prefix"
            return
        fi
    fi
    rm -rf "$cache"
    mkdir -p "$cache/source"
    _vips_get_source "$version" "$cache/source" || return 1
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
