#!/usr/bin/env bash
# Builds Tovalin and runs every test: once in the normal build, then again
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOVALIN_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j "$jobs")
