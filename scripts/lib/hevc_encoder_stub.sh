# The HEVC encoder's place in the portable folder. libheif links x265 (16 MB)
# for writing HEIC, which the program never does; it reads HEIC through
# libde265 and AVIF through dav1d. The folder carries instead a library of
# the same soname whose only function, the one libheif calls to reach the
# encoder (x265_api_get_NNN), answers that there is none: libheif then lists
# the encoder without a version and refuses to encode HEVC with an error, as
# on a system without x265. Anything else of x265's that a library in the
# folder needs leaves the real one in place.
#
#   hevc_encoder_stub APP_LIB_DIR   replaces APP_LIB_DIR/libx265.so.NNN when
#     that is safe; prints the file replaced, or nothing.

hevc_encoder_stub() {
    local dir=$1 x265 soname needed lib work
    for x265 in "$dir"/libx265.so.*; do break; done
    [ -e "$x265" ] || return 0
    soname=$(basename "$x265")
    # What the folder's libraries take from x265.
    needed=$(for lib in "$dir"/*.so*; do
        readelf -d "$lib" 2>/dev/null | grep "NEEDED.*\[$soname\]" >/dev/null || continue
        nm -D --undefined-only "$lib" | awk '{ print $2 }'
    done | sort -u | comm -12 - <(nm -D --defined-only "$x265" | awk '{ print $3 }' | sed 's/@.*//' | sort -u))
    if ! [[ $needed =~ ^x265_api_get_[0-9]+$ ]]; then
        echo "hevc_encoder_stub: the folder needs more of x265 than its entry point (${needed//$'\n'/ }); keeping it" >&2
        return 0
    fi
    work=$(mktemp -d)
    cat > "$work/x265.c" <<C
/* No HEVC encoder: libheif reports it unavailable. */
void* $needed(int bit_depth)
{
    (void)bit_depth;
    return 0;
}
C
    cc -shared -fPIC -O2 -Wl,-soname,"$soname" -o "$work/$soname" "$work/x265.c" || { rm -rf "$work"; return 1; }
    cp "$work/$soname" "$x265"
    rm -rf "$work"
    echo "lib/$soname"
}
