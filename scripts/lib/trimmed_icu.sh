# ICU's data for the portable folder, trimmed. Qt Core links ICU, whose data
# library (libicudata.so.NN, about 30 MB) holds every locale, collation and
# legacy character converter. The program speaks Arabic, English and French
# and reads Unicode text only, so the folder carries a data library of the
# same name that holds:
#   - everything that is not a locale's: the root locale, likely subtags,
#     plural rules, time zones, the collation base (coll/ucadata.icu), break
#     rules and dictionaries, normalisation, converter aliases;
#   - the locales ar, ars, en and fr with all their regional variants (their
#     fallbacks: en_150 -> en_001 -> en -> root), in every tree (formats,
#     collation, currency, language, region, unit and zone names, spelled-out
#     numbers, break exceptions);
# and not the other locales, the transliterators or the table-driven legacy
# converters (UTF-8, UTF-16 and UTF-32 are built into ICU's code).
#
#   trimmed_icudata SYSTEM_LIB OUT_DIR   writes OUT_DIR/<name of SYSTEM_LIB>
#     SYSTEM_LIB is the system's libicudata.so.NN; the new library has the
#     same soname and exports the same symbol (icudtNN_dat), with the
#     trimmed package built in through the assembler's .incbin.

_icu_remove_list() {
    awk '{
        item = $0; n = split(item, part, "/"); base = part[n]
        if (item ~ /^translit\// || base ~ /\.cnv$/) { print item; next }
        if (base !~ /\.res$/) next
        name = base; sub(/\.res$/, "", name)
        # Data other than a locale (supplementalData, zoneinfo64, root, pool...).
        if (name !~ /^[a-z][a-z][a-z]?(_[A-Za-z0-9]*)*$/) next
        if (name ~ /^(ar|ars|en|fr)(_|$)/) next
        print item
    }'
}

trimmed_icudata() {
    local lib=$1 out=$2 work symbol soname range=
    soname=$(basename "$lib")
    symbol=$(nm -D --defined-only "$lib" | awk '$3 ~ /^icudt[0-9]+_dat$/ { print $3 }')
    [ -n "$symbol" ] || { echo "trimmed_icudata: no ICU data symbol in $lib" >&2; return 1; }
    work=$(mktemp -d)
    # The data's bytes: the symbol's address and size, mapped to the file
    # through the segment that holds it.
    local addr size off va filesz
    read -r addr size < <(nm -D -S --defined-only "$lib" | awk -v s="$symbol" '$4 == s { print $1, $2 }')
    while read -r off va filesz; do
        if (( 0x$addr >= va && 0x$addr + 0x$size <= va + filesz )); then
            range="$(( 0x$addr - va + off )) $(( 0x$size ))"
        fi
    done < <(readelf -lW "$lib" | awk '$1 == "LOAD" { print $2, $3, $5 }')
    [ -n "$range" ] || { echo "trimmed_icudata: cannot find $symbol's data in $lib" >&2; rm -rf "$work"; return 1; }
    local name=${symbol%_dat}l   # icudt72l: little-endian, the name ICU's tools give it
    dd if="$lib" of="$work/$name.dat" iflag=skip_bytes,count_bytes skip="${range% *}" count="${range#* }" status=none
    icupkg -l "$work/$name.dat" | _icu_remove_list > "$work/remove.txt"
    mkdir "$work/out"
    icupkg -r "$work/remove.txt" "$work/$name.dat" "$work/out/$name.dat" >&2 || { rm -rf "$work"; return 1; }
    cat > "$work/data.S" <<ASM
    .section .rodata
    .globl $symbol
    .type $symbol, @object
    .balign 16
$symbol:
    .incbin "$work/out/$name.dat"
    .size $symbol, . - $symbol
    .section .note.GNU-stack, "", @progbits
ASM
    mkdir -p "$out"
    cc -shared -nostdlib -Wl,-soname,"$soname" -o "$out/$soname" "$work/data.S" || { rm -rf "$work"; return 1; }
    rm -rf "$work"
}
