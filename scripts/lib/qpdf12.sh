# The PDF library the program links: qpdf 12 from Debian 13's source
# package, built here as a static library (Debian 12 has qpdf 11.3, which
# takes about twice the time and 1.6 times the memory on the page
# operations). Its own command-line program is kept beside it, as the peer
# the benchmarks compare with.
#
#   qpdf12_prefix    the prefix (bin/qpdf, include/, lib/libqpdf.a with its
#                    CMake package), wherever it is, built or not
#   qpdf12           prints that prefix, building it the first time (a few
#                    minutes) and reusing it while the source version and
#                    the options below are unchanged
#
# It is built outside the work tree, in ${TOVALIN_CACHE:-~/.cache/tovalin}/qpdf,
# of which only prefix/ (15 MB) is kept. The prefix also holds
# share/doc/qpdf/copyright (from the source package's debian/copyright) and
# VERSION, for the folder's licences. CMake finds it there by itself
# (CMakeLists.txt looks in the same place).

. "$(dirname "${BASH_SOURCE[0]}")/debian_source.sh"

# The release the program is written against, and the revision taken when
# the index's cannot be downloaded.
QPDF12_SERIES=12.2
QPDF12_FALLBACK=12.2.0-1
QPDF12_FALLBACK_DSC_SHA256=caff9add5d88a7efa3b1a98fe2435f171b8764c8646c9f7f77152a2d87316efb

# A static library with qpdf's own cryptography (no TLS library to carry),
# position-independent so that it links into any executable or module (qpdf
# builds its static library without, whatever CMake is told).
QPDF12_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON
    -DCMAKE_C_FLAGS=-fPIC -DCMAKE_CXX_FLAGS=-fPIC -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON
    -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF
)

qpdf12_prefix() {
    echo "${TOVALIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovalin}/qpdf/prefix"
}

qpdf12() {
    local prefix cache version
    prefix=$(qpdf12_prefix)
    cache=$(dirname "$prefix")
    version=$(debian_source_version qpdf) || return 1
    # A newer series in the index than the program is written for: the
    # pinned revision.
    [[ $version == "$QPDF12_SERIES".* ]] || version=$QPDF12_FALLBACK
    local stamp="$version ${QPDF12_OPTIONS[*]}"
    if debian_built_current "$prefix" "$stamp" qpdf "$version"; then
        echo "$prefix"
        return
    fi
    rm -rf "$cache"
    mkdir -p "$cache/source"
    debian_source qpdf "$version" "$cache/source" "$QPDF12_FALLBACK" "$QPDF12_FALLBACK_DSC_SHA256" || return 1
    cmake -S "$cache/source/qpdf" -B "$cache/build" -G Ninja "${QPDF12_OPTIONS[@]}" \
        -DCMAKE_INSTALL_PREFIX="$prefix" >&2 || return 1
    # The library and the command-line program only: not the tests, the
    # examples or the fuzz targets.
    cmake --build "$cache/build" --target libqpdf/libqpdf.a qpdf/qpdf >&2 || return 1
    cmake --install "$cache/build" --component dev >&2 || return 1
    install -D -m 755 "$cache/build/qpdf/qpdf" "$prefix/bin/qpdf"
    mkdir -p "$prefix/share/doc/qpdf"
    cp "$cache/source/qpdf/debian/copyright" "$prefix/share/doc/qpdf/copyright"
    sed -n 's/^Version: //p' "$cache/source"/*.dsc > "$prefix/VERSION"
    echo "$stamp" > "$prefix/STAMP"
    # Only the prefix is reused: the source and the build take 300 MB.
    rm -rf "$cache/source" "$cache/build"
    echo "$prefix"
}
