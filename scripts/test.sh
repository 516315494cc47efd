#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, ending with CTest's summary.
# One tree, built with AddressSanitizer and UndefinedBehaviorSanitizer, holds every program and
# test: each test runs once, under the sanitizers. The run command builds its own release tree.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler-cache entries keyed relative to the checkout, so another clone of the tree reuses them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/setup-debian.sh
bash scripts/check-tools.sh
format=0
bash scripts/check-format.sh || format=1
# nproc follows the CPU affinity the script was started with; the time limits follow it too.
jobs=$(nproc)
scale=$(( (8 + jobs - 1) / jobs ))

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_SANITIZE=ON \
  -DLUMETRA_LIBMTP=ON -DLUMETRA_TEST_TIMEOUT_SCALE="$scale"
cmake --build build-asan -j "$jobs"

# Every test runs in a sandbox of its own: the real machine's and user's folders stay as they are.
before=$(bash scripts/real-folders.sh)
status=0
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout $((600 * scale))) || status=$?
after=$(bash scripts/real-folders.sh)
if [ "$before" != "$after" ]; then
  echo "The tests changed the machine's or the user's own Lumetra folders (outside every sandbox):" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  status=1
fi
[ "$format" -eq 0 ] || status=1
exit "$status"
