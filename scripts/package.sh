#!/usr/bin/env bash
# Makes the portable program folder dist/Tovalin/ and dist/Tovalin-1.0.0-linux-x86_64.tar.gz:
# the executables, assets/, qt.conf, Qt's plugins and every shared library the
# program needs beyond the base system, found through run-time search paths
# relative to the executable.
#
#   bash scripts/package.sh                   build (release) and package into dist/
#   bash scripts/package.sh BUILD_DIR DEST    package an existing build into DEST (no tarball)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ge 2 ]; then
    build=$1
    dest=$2
    tarball=no
else
    bash scripts/deps.sh patchelf
    bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build=build
    dest=dist
    tarball=yes
fi
command -v patchelf >/dev/null || bash scripts/deps.sh patchelf

version=$(sed -n 's/^project(Tovalin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
app="$dest/Tovalin"
rm -rf "$app"
mkdir -p "$app/lib" "$app/plugins"

cp "$build/bin/tovalin" "$build/bin/tovalin-cli" "$app/"
cp -r "$build/bin/assets" "$app/"
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' > "$app/qt.conf"

qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
for dir in platforms imageformats xcbglintegrations platforminputcontexts; do
    [ -d "$qt_plugins/$dir" ] && cp -r "$qt_plugins/$dir" "$app/plugins/"
done

. scripts/lib/base_system.sh

# Copies the non-base libraries that the given files need, transitively.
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
            todo+=("$app/lib/$(basename "$lib")")
        done < <(ldd "$f" | awk '/=> \//{print $3}')
    done
}

plugins=$(find "$app/plugins" -name '*.so')
bundle "$app/tovalin" "$app/tovalin-cli" $plugins

patchelf --set-rpath '$ORIGIN/lib' "$app/tovalin" "$app/tovalin-cli"
for lib in "$app"/lib/*.so*; do
    patchelf --set-rpath '$ORIGIN' "$lib"
done
for p in $plugins; do
    patchelf --set-rpath '$ORIGIN/../../lib' "$p"
done

if [ "$tarball" = yes ]; then
    tar -C "$dest" -czf "$dest/Tovalin-$version-linux-x86_64.tar.gz" Tovalin
    realpath "$dest/Tovalin-$version-linux-x86_64.tar.gz"
fi
realpath "$app"
