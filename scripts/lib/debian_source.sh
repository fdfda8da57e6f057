# Source packages from Debian 13 (trixie), for the libraries built here from
# a newer release than the system's (scripts/lib/trimmed_vips.sh,
# scripts/lib/qpdf12.sh). Only source packages: nothing is installed from
# the newer suite.
#
#   debian_source_version PACKAGE
#                    the version in trixie's source index, adding the index
#                    the first time
#   debian_source PACKAGE VERSION DIR FALLBACK FALLBACK_DSC_SHA256
#                    unpacks the source, with Debian's patches applied, in
#                    DIR/PACKAGE; a mirror's index can name a revision whose
#                    files it no longer holds, and then FALLBACK is taken
#                    from the archive's pool, its description file checked
#                    against the pinned checksum (it lists the checksums of
#                    the rest, which dpkg-source checks)
#   debian_built_current PREFIX STAMP PACKAGE VERSION
#                    whether a library built earlier can be reused

DEBIAN_SOURCE_SUITE=trixie

debian_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "debian_source: $* needs root; run as root or install sudo" >&2
        return 1
    fi
}

_debian_index_version() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n1
}

debian_source_version() {
    local list=/etc/apt/sources.list.d/tovalin-$DEBIAN_SOURCE_SUITE-src.sources
    if [ ! -f "$list" ]; then
        printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $DEBIAN_SOURCE_SUITE" \
            "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
            | debian_as_root tee "$list" >/dev/null
    fi
    local version
    version=$(_debian_index_version "$1")
    if [ -z "$version" ]; then
        debian_as_root apt-get update -qq >&2
        version=$(_debian_index_version "$1")
    fi
    [ -n "$version" ] || { echo "debian_source: no $1 source package in $DEBIAN_SOURCE_SUITE" >&2; return 1; }
    echo "$version"
}

# Whether the index's revision of PACKAGE can be downloaded now.
debian_source_available() {
    local dsc
    dsc=$(apt-get source -qq --print-uris "$1=$2" 2>/dev/null | awk -F"'" '$2 ~ /\.dsc$/ { print $2 }')
    [ -n "$dsc" ] && curl -fsI "$dsc" >/dev/null 2>&1
}

debian_source() {
    local package=$1 version=$2 dir=$3 fallback=$4 fallback_sha=$5
    (
        cd "$dir" || exit 1
        if ! apt-get source -qq --download-only "$package=$version" >&2 2>/dev/null; then
            rm -f ./*
            local pool=http://deb.debian.org/debian/pool/main/${package:0:1}/$package dsc=${package}_$fallback.dsc f
            echo "debian_source: $package $version cannot be downloaded; taking $fallback" >&2
            curl -fsSL -o "$dsc" "$pool/${dsc//+/%2b}" || exit 1
            echo "$fallback_sha  $dsc" | sha256sum -c --quiet - >&2 || exit 1
            for f in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dsc"); do
                curl -fsSL -o "$f" "$pool/${f//+/%2b}" || exit 1
            done
        fi
        dpkg-source -x ./*.dsc "$package" >&2
    )
}

# debian_built_current PREFIX STAMP PACKAGE VERSION: whether the library
# built in PREFIX can be reused: built with the same STAMP (version and
# options), and from VERSION itself, or from the pinned revision while
# VERSION still cannot be downloaded (rebuilt once it can).
debian_built_current() {
    local prefix=$1 stamp=$2 package=$3 version=$4
    [ -f "$prefix/STAMP" ] && [ "$(cat "$prefix/STAMP")" = "$stamp" ] || return 1
    [ "$(cat "$prefix/VERSION")" = "$version" ] || ! debian_source_available "$package" "$version"
}
