#!/usr/bin/env bash
# Checks that the portable folder runs on a bare Debian 12: makes a minimal
# root with debootstrap, adds only the base system's packages
# (scripts/lib/base_system.sh), unpacks the folder there under a name with
# spaces and Arabic letters, mounts it read-only, and in a chroot runs the
# self-test, the command line and the window (under Xvfb), checking with ldd
# that nothing outside the base system comes from the system.
#
#   sudo bash scripts/check-portable.sh [TARBALL]
#
# Without TARBALL it packages first (scripts/package.sh). Needs root and the
# network (the Debian archive that apt uses here); takes a few minutes.
# Results land in dist/portable-check/: the report and window.png, a
# screenshot of the window in the minimal root. TOVALIN_KEEP_ROOT=1 keeps the
# root (in /tmp) for a look afterwards.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "check-portable: needs root" >&2; exit 1; }
    exec sudo --preserve-env=TOVALIN_KEEP_ROOT bash "$0" "$@"
fi

if [ $# -ge 1 ]; then
    tarball=$(realpath "$1")
else
    bash "$src/scripts/package.sh" >/dev/null
    tarball=$(ls "$src"/dist/Tovalin-*-linux-x86_64.tar.gz)
fi
[ -f "$tarball" ] || { echo "check-portable: no tarball at $tarball" >&2; exit 1; }
command -v debootstrap >/dev/null || bash "$src/scripts/deps.sh" debootstrap
command -v vips >/dev/null || bash "$src/scripts/deps.sh" libvips-tools

. "$src/scripts/lib/base_system.sh"

out="$src/dist/portable-check"
rm -rf "$out"
mkdir -p "$out"
log="$out/report.txt"
say() { echo "$*" | tee -a "$log"; }

work=$(mktemp -d /tmp/tovalin-portable.XXXXXX)
root="$work/root"
pids=()

# Every mount under the root, deepest first.
mounts_under_root() {
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}
cleanup() {
    local status=$? pid m
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # Mount points are written with octal escapes (\040 for a space).
    while read -r m; do
        [ -n "$m" ] && umount -l "$(printf '%b' "$m")" || true
    done < <(mounts_under_root)
    if [ -n "$(mounts_under_root)" ]; then
        echo "check-portable: mounts left under $root; not removing it" >&2
    elif [ "${TOVALIN_KEEP_ROOT:-}" = 1 ]; then
        echo "check-portable: root kept in $root" >&2
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The Debian archive this machine's apt uses, for bookworm itself.
mirror() {
    local m
    m=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
        | sed -E 's/#.*//; s/\[[^]]*\]//' | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
    if [ -z "$m" ]; then
        # deb822 files: paragraphs of "Field: value" lines.
        m=$({ cat /etc/apt/sources.list.d/*.sources 2>/dev/null; echo; } | awk '
            function found() { return t ~ / deb / && s ~ / bookworm / && u != "" }
            /^#/ { next }
            { gsub(/\t/, " ") }
            /^ *$/ { if (found()) { print u; exit } t = s = u = ""; next }
            /^Types:/ { t = $0; sub(/^Types:/, "", t); t = " " t " " }
            /^Suites:/ { s = $0; sub(/^Suites:/, "", s); s = " " s " " }
            /^URIs:/ { u = $2 }')
    fi
    echo "${m:-http://deb.debian.org/debian}"
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }

started=$(date +%s)
say "tarball: $tarball"
say "mirror: $(mirror)"
debootstrap --variant=minbase bookworm "$root" "$(mirror)" >"$out/debootstrap.log" 2>&1 \
    || { tail -n 20 "$out/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/dev/shm"

say "base system: ${BASE_SYSTEM_PACKAGES[*]}"
in_root apt-get update -qq >"$out/apt.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${BASE_SYSTEM_PACKAGES[@]}" >>"$out/apt.log" 2>&1 || { tail -n 20 "$out/apt.log"; exit 1; }

# Unpacked under spaces and Arabic letters, then mounted read-only elsewhere:
# the programs run from there, with such a temporary folder too.
unpacked="/opt/برامج محمولة"
media="/media/قرص للقراءة فقط"
mkdir -p "$root$unpacked" "$root$media"
tar -C "$root$unpacked" -xzf "$tarball"
mount --bind "$root$unpacked" "$root$media"
mount -o remount,bind,ro "$root$media"
app="$media/Tovalin"
tmp="/tmp/ملفات مؤقتة 1"
mkdir -p "$root$tmp"
say "folder: $(du -sm "$root$unpacked/Tovalin" | cut -f1) MB in $(find "$root$unpacked/Tovalin" -type f | wc -l) files, run read-only from \"$app\""

run() { in_root env TMPDIR="$tmp" "$@"; }
failures=0
check() {  # check NAME STATUS: records a result
    if [ "$2" -eq 0 ]; then say "PASS $1"; else say "FAIL $1"; failures=$((failures + 1)); fi
}

# 1. The self-test, without a display.
report="$tmp/تقرير الفحص.txt"
status=0
run "$app/tovalin" --selftest "$report" >"$out/selftest.log" 2>&1 || status=$?
cp "$root$report" "$out/selftest-report.txt" 2>/dev/null || true
touch "$out/selftest-report.txt"
{ cat "$out/selftest-report.txt"; echo; } | sed 's/^/    /' | tee -a "$log"
{ [ "$status" -eq 0 ] && [ "$(awk 'END { print NR }' "$out/selftest-report.txt")" -eq 6 ] \
    && [ "$(tail -n 1 "$out/selftest-report.txt")" = OK ]; } && ok=0 || ok=1
check "self-test (exit $status, six lines ending OK)" $ok

# 2. The command line: help, then a merge of the self-test's PDFs under
#    Arabic names, counted by splitting the result into single pages.
status=0
run "$app/tovalin-cli" --help >"$out/cli-help.txt" 2>&1 || status=$?
{ [ "$status" -eq 0 ] && grep -q 'tovalin-cli merge' "$out/cli-help.txt"; } && ok=0 || ok=1
check "tovalin-cli --help" $ok

docs="$tmp/مستندات"
mkdir -p "$root$docs"
made=$(ls -d "$root$tmp"/tovalin-* | head -n 1)
cp "$made/a.pdf" "$root$docs/أ.pdf"
cp "$made/m.pdf" "$root$docs/ب ج.pdf"
status=0
run "$app/tovalin-cli" merge --out "$docs/دمج" "$docs/أ.pdf" "$docs/ب ج.pdf" >"$out/cli-merge.txt" 2>&1 || status=$?
pages=$(run "$app/tovalin-cli" split "$docs/دمج.pdf" 2>/dev/null | wc -l || true)
{ [ "$status" -eq 0 ] && [ "$pages" -eq 9 ]; } && ok=0 || ok=1
check "tovalin-cli merge (exit $status, 3 + 6 pages gave $pages)" $ok

# The photo formats the folder's own image library reads (built into it;
# the minimal root has no libvips of its own): an AVIF and a HEIC, to JPEG.
vips black "$root$docs/حجر.png" 64 48 --bands 3
for f in "صورة.avif" "صورة 2.heic"; do
    vips copy "$root$docs/حجر.png" "$root$docs/$f[compression=$([ "${f##*.}" = avif ] && echo av1 || echo hevc)]"
done
status=0
run "$app/tovalin-cli" images --format jpg --out "$docs/jpg" "$docs/صورة.avif" "$docs/صورة 2.heic" >"$out/cli-images.txt" 2>&1 || status=$?
{ [ "$status" -eq 0 ] && [ -s "$root$docs/jpg/صورة_small.jpg" ] && [ -s "$root$docs/jpg/صورة 2_small.jpg" ]; } && ok=0 || ok=1
check "tovalin-cli images: AVIF and HEIC read by the folder's image library (exit $status)" $ok

# The licence text of every library, plugin, font and translation.
. "$src/scripts/lib/licenses.sh"
check_licenses "$root$unpacked/Tovalin" >"$out/licenses.txt" 2>&1 && ok=0 || ok=1
sed 's/^/    /' "$out/licenses.txt" | tee -a "$log"
check "licenses/: a licence text for every file of another project" $ok

# 3. ldd on every executable, library and plugin: what comes from the system
#    must be on the base system's list, and nothing may be missing.
: >"$out/ldd.txt"
bad=0
while read -r f; do
    # "name => path", "name => not found" or "path" (the loader); paths may
    # hold spaces.
    while read -r line; do
        case "$line" in
            *" => "*) name=${line%% => *}; path=${line#* => } ;;
            *) path=$line; name=$(basename "$line") ;;
        esac
        case "$path" in
            "$app"/*) ;;
            "not found") echo "missing: $name (needed by ${f#"$app"/})" | tee -a "$log"; bad=1 ;;
            /*) echo "$path" >>"$out/ldd.txt"
                base_system "$path" || { echo "from the system, not on the list: $path (needed by ${f#"$app"/})" | tee -a "$log"; bad=1; } ;;
        esac
    done < <(in_root ldd "$f" 2>&1 | grep -v 'linux-vdso' | sed -E 's/ *\(0x[0-9a-f]+\)$//')
done < <(cd "$root" && find ".$app" -type f \( -name 'tovalin*' -o -name '*.so*' \) | sed 's/^\.//' | sort)
sort -u -o "$out/ldd.txt" "$out/ldd.txt"
check "ldd: from the system only the base system" $bad
say "system libraries the programs load (ldd):"
sed 's/^/    /' "$out/ldd.txt" | tee -a "$log"

# 4. The window, under Xvfb (installed only now, after the checks above ran
#    on the base system alone).
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb >>"$out/apt.log" 2>&1 \
    || { tail -n 20 "$out/apt.log"; exit 1; }
mkdir -p "$root/tmp/fb"
# Started without a function in between, so that $! is the program itself.
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 \
    Xvfb :57 -screen 0 1280x860x24 -nolisten tcp -fbdir /tmp/fb >"$out/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$root/tmp/.X11-unix/X57" ] && break; sleep 0.2; done

# Xvfb keeps its screen as an XWD file; this makes a PNG of it.
xwd_to_png() {
    python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header, width, height, byte_order, bpp, line = h[0], h[4], h[5], h[7], h[11], h[12]
rmask, gmask, bmask, ncolors = h[14], h[15], h[16], h[19]
pixels = data[header + ncolors * 12:]
def shift(mask):
    return (mask & -mask).bit_length() - 1
rs, gs, bs = shift(rmask), shift(gmask), shift(bmask)
order = "little" if byte_order == 0 else "big"
step = bpp // 8
rows = []
for y in range(height):
    row = bytearray(b"\0")
    base = y * line
    for x in range(width):
        v = int.from_bytes(pixels[base + x * step: base + x * step + step], order)
        row += bytes(((v & rmask) >> rs, (v & gmask) >> gs, (v & bmask) >> bs))
    rows.append(bytes(row))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
}

# window NAME [VAR=VALUE...] [-- FILE...]: starts the window (with the files,
# as a desktop's "Open with" does), checks after a while that it runs on the
# folder's xcb plugin, keeps what it loaded and a screenshot, and closes it.
window() {
    local name=$1 pid alive=0 maps ok vars=() files=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    files=("$@")
    chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 TMPDIR="$tmp" DISPLAY=:57 "${vars[@]}" \
        "$app/tovalin" "${files[@]}" >"$out/$name.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 8
    kill -0 "$pid" 2>/dev/null || alive=1
    # Read inside the root, where the mapped files have the names the program sees.
    maps=$(in_root cat "/proc/$pid/maps" 2>/dev/null | sed -nE 's/^([^ ]+ +){5}(\/.*)$/\2/p' | sort -u || true)
    { [ "$alive" -eq 0 ] && grep -qxF "$app/plugins/platforms/libqxcb.so" <<<"$maps"; } && ok=0 || ok=1
    check "$name: open after 8 s on the folder's xcb platform plugin" $ok
    if [ -s "$out/$name.log" ]; then
        say "$name: messages:"
        sed 's/^/    /' "$out/$name.log" | tee -a "$log"
    fi
    grep '\.so' <<<"$maps" | grep -v "^$app/" >"$out/$name-system-libs.txt" || true
    grep -v '\.so' <<<"$maps" | grep -E '\.(ttf|otf|pfb)$' >"$out/$name-fonts.txt" || true
    cp "$root/tmp/fb/Xvfb_screen0" "$out/$name.xwd"
    if command -v python3 >/dev/null; then
        xwd_to_png "$out/$name.xwd" "$out/$name.png" && rm -f "$out/$name.xwd"
        say "$name: screenshot $out/$name.png"
    else
        say "$name: screenshot $out/$name.xwd (no python3 here to make a PNG of it)"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

window window

# What the running window really loaded from the system. The base system's
# own libraries may load more (the GL driver); none of it may be a library
# the folder ships, which would mean the folder's copy was passed over.
mixed=0
while read -r lib; do
    [ -e "$root$unpacked/Tovalin/lib/$(basename "$lib")" ] && { echo "shipped but loaded from the system: $lib" | tee -a "$log"; mixed=1; }
done <"$out/window-system-libs.txt"
check "window: no shipped library taken from the system" $mixed
say "system libraries the running window loaded (/proc/PID/maps):"
while read -r lib; do
    if base_system "$lib"; then say "    $lib"; else say "    $lib    (loaded by the base system's libraries)"; fi
done <"$out/window-system-libs.txt"
say "fonts it opened:"
sed 's/^/    /' "$out/window-fonts.txt" | tee -a "$log"

# Again on a desktop whose fonts have no Arabic: fontconfig without DejaVu
# Sans, leaving DejaVu Serif (Latin, Greek, Cyrillic). The Arabic must then
# come from the folder's own font.
cat >"$root/tmp/no-arabic.conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <cachedir>/tmp/fontconfig-no-arabic</cachedir>
  <selectfont><rejectfont><glob>/usr/share/fonts/truetype/dejavu/DejaVuSans*</glob></rejectfont></selectfont>
</fontconfig>
XML
window window-no-arabic-font FONTCONFIG_FILE=/tmp/no-arabic.conf
say "fonts it opened:"
sed 's/^/    /' "$out/window-no-arabic-font-fonts.txt" | tee -a "$log"
grep -qxF "$app/assets/fonts/NotoSansArabic-Regular.ttf" "$out/window-no-arabic-font-fonts.txt" && ok=0 || ok=1
check "window-no-arabic-font: Arabic drawn with the folder's own font" $ok

# "Open with" of a PDF: the window opens it in the Pages tab (look at
# open-with.png: the Pages tab, the file named in its picker).
window open-with -- "$docs/أ.pdf"

say "took $(($(date +%s) - started)) s"
if [ "$failures" -eq 0 ]; then
    say "portable folder on a minimal Debian 12: all checks passed"
else
    say "portable folder on a minimal Debian 12: $failures check(s) failed"
    exit 1
fi
