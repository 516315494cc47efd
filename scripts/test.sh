#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, ending with CTest's summary.
# First a sanitizer build runs the test programs labelled "sanitize" (code that parses outside
# input or shares state across threads) under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler-cache entries keyed relative to the checkout, so another clone of the tree reuses them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/setup-debian.sh
jobs=$(nproc)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_SANITIZE=ON -DLUMETRA_BENCH=OFF
cmake --build build-asan -j "$jobs" --target lumetra.sanitize.tests
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600 -L sanitize)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_LIBMTP=ON
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs" --timeout 600
