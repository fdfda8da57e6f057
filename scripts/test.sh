#!/usr/bin/env bash
# Builds Tovalin and runs every test: once in the normal build, then again
# built with AddressSanitizer and UndefinedBehaviorSanitizer. Compiles the
# Windows code paths with MinGW first. With TOVALIN_PORTABLE_CHECK=1 it ends
# by running the portable folder on a minimal Debian 12 (needs root and a few
# minutes: scripts/check-portable.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

bash scripts/check-windows.sh

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVALIN_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j "$jobs")

if [ "${TOVALIN_PORTABLE_CHECK:-}" = 1 ]; then
    bash scripts/check-portable.sh
fi
