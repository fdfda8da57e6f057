#!/usr/bin/env bash
# Compiles, with Debian's MinGW-w64 cross compiler, every source file whose
# code depends on the platform (any file that tests _WIN32 or another
# platform or compiler macro), so that a mistake in a Windows-only branch
# fails here too. Compile only: nothing is linked or run.
#
# Such code lives in src/core/platform.cpp, which includes no Qt, vips or
# qpdf header: the Linux builds of those headers here do not describe Windows,
# so a file that needs them cannot be checked this way, and fails below.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || bash scripts/deps.sh

mapfile -t files < <(grep -rlE '\b(_WIN32|_WIN64|_MSC_VER|__MINGW32__|__MINGW64__|__GNUG__|__GNUC__|__clang__|__linux__|__unix__|__APPLE__|Q_OS_[A-Z]+)\b' \
    src tools | sort)
obj=$(mktemp -d)
trap 'rm -rf "$obj"' EXIT
status=0
for f in "${files[@]}"; do
    if "$cxx" -std=c++20 -Wall -Wextra -Werror -Isrc -c "$f" -o "$obj/$(basename "$f").o"; then
        echo "windows: $f compiles"
    else
        echo "windows: $f does not compile with $cxx (code that depends on the platform belongs in src/core/platform.cpp)"
        status=1
    fi
done
[ ${#files[@]} -gt 0 ] || { echo "windows: no platform-dependent file found"; status=1; }
exit "$status"
