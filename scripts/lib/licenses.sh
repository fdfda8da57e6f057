# Gathers the licence and copyright texts of everything the portable folder
# carries into its licenses/ folder, from the Debian packages the files come
# from (their /usr/share/doc/<package>/copyright), never written by hand:
#
#   licenses/<package>.txt    one text per package
#   licenses/LICENSE.txt      the program's own licence
#   licenses/components.tsv   component, version, licence, text file (the
#                             About dialog's list; the licence is the one the
#                             package's main files carry, as its machine-
#                             readable copyright file states it)
#   licenses/files.tsv        every shipped file of another project, and the
#                             text that covers it (scripts/check-portable.sh
#                             checks that none is missing)
#
# gather_licenses APP VERSION SOURCE...  where each SOURCE is "shipped file
# (relative to APP)<TAB>the system file it was copied from".
#
# A library built here from a Debian source package rather than installed
# from one is named in BUILT_COMPONENTS: "install prefix<TAB>source
# package<TAB>version<TAB>its debian/copyright"; files under the prefix get
# that text. A SOURCE of "own" is a file the folder's scripts made, under
# the program's licence.

# The package that installed a system file ("" when none did); merged-/usr
# systems list a file under /lib or /usr/lib.
package_of() {
    local f pkg
    for f in "$1" "$(realpath "$1")"; do
        for candidate in "$f" "${f#/usr}" "/usr$f"; do
            pkg=$(dpkg-query -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) || true
            if [ -n "$pkg" ]; then
                echo "${pkg%%,*}"
                return
            fi
        done
    done
}

# The licence of a package's main files ("Files: *" in a machine-readable
# copyright file), or of its first stanza; "see text" when the file is prose.
main_licence() {
    awk '
        /^Format:/ { dep5 = 1 }
        /^Files:/ { star = ($0 ~ /^Files:[ \t]*\*[ \t]*$/) }
        /^License:/ {
            sub(/^License:[ \t]*/, "")
            if (star && main == "") main = $0
            if (first == "") first = $0
        }
        END {
            if (!dep5 || (main == "" && first == "")) print "see text"
            else print (main != "" ? main : first)
        }' "$1"
}

gather_licenses() {
    local app=$1 version=$2
    shift 2
    local out="$app/licenses" entry shipped source pkg doc
    mkdir -p "$out"
    cp LICENSE "$out/LICENSE.txt"
    printf 'component\tversion\tlicence\tfile\nTovalin\t%s\tGPL-3.0-or-later\tLICENSE.txt\n' "$version" > "$out/components.tsv"
    : > "$out/files.tsv"
    declare -A seen=()
    local built prefix built_version
    for entry in "$@"; do
        shipped=${entry%%$'\t'*}
        source=${entry#*$'\t'}
        if [ "$source" = own ]; then
            printf '%s\tLICENSE.txt\n' "$shipped" >> "$out/files.tsv"
            continue
        fi
        built_version=
        for built in ${BUILT_COMPONENTS[@]+"${BUILT_COMPONENTS[@]}"}; do
            prefix=${built%%$'\t'*}
            [[ $source == "$prefix"/* ]] || continue
            IFS=$'\t' read -r _ pkg built_version doc <<< "$built"
        done
        if [ -n "$built_version" ]; then
            printf '%s\t%s.txt\n' "$shipped" "$pkg" >> "$out/files.tsv"
            [ -n "${seen[$pkg]:-}" ] && continue
            seen[$pkg]=1
            cp "$doc" "$out/$pkg.txt"
            printf '%s\t%s\t%s\t%s.txt\n' "$pkg" "$built_version" "$(main_licence "$doc")" "$pkg" >> "$out/components.tsv"
            continue
        fi
        pkg=$(package_of "$source")
        if [ -z "$pkg" ]; then
            echo "licenses: no package installed $source (shipped as $shipped)" >&2
            return 1
        fi
        doc=/usr/share/doc/$pkg/copyright
        if [ ! -s "$doc" ]; then
            # Some packages share their source package's documentation.
            doc=/usr/share/doc/$(dpkg-query -W -f='${source:Package}' "$pkg")/copyright
        fi
        if [ ! -s "$doc" ]; then
            echo "licenses: $pkg has no copyright file" >&2
            return 1
        fi
        printf '%s\t%s.txt\n' "$shipped" "$pkg" >> "$out/files.tsv"
        [ -n "${seen[$pkg]:-}" ] && continue
        seen[$pkg]=1
        cp "$doc" "$out/$pkg.txt"
        printf '%s\t%s\t%s\t%s.txt\n' "$pkg" "$(dpkg-query -W -f='${Version}' "$pkg")" "$(main_licence "$doc")" "$pkg" \
            >> "$out/components.tsv"
    done
    # The components after the program, by name.
    { head -n2 "$out/components.tsv"; tail -n +3 "$out/components.tsv" | sort -f; } > "$out/components.tmp"
    mv "$out/components.tmp" "$out/components.tsv"
    sort -o "$out/files.tsv" "$out/files.tsv"
}

# check_licenses APP: prints each shipped file of another project that has
# no licence text in APP/licenses/ or is missing from the list of
# components; returns 1 when there is one.
check_licenses() {
    local app=$1 lic="$1/licenses" f text status=0
    grep -q 'GNU GENERAL PUBLIC LICENSE' "$lic/LICENSE.txt" 2>/dev/null || { echo "the program's licence is missing"; status=1; }
    while read -r f; do
        text=$(awk -F'\t' -v f="$f" '$1 == f { print $2 }' "$lic/files.tsv" 2>/dev/null)
        if [ -z "$text" ] || [ ! -s "$lic/$text" ]; then
            echo "no licence text for $f"; status=1
        elif ! awk -F'\t' -v t="$text" '$4 == t { found = 1 } END { exit !found }' "$lic/components.tsv"; then
            echo "the list of components does not name $text"; status=1
        fi
    done < <(cd "$app" && find lib plugins translations assets/fonts -type f ! -name '*LICENSE*' | sort)
    return "$status"
}
