#!/usr/bin/env bash
# Builds the libFuzzer target of the cached-track header reader in the fuzz tree
# (scripts/fuzz-build.sh: clang, libclang-rt-14-dev), its corpus seeded with the test builder's
# headers (trackhdr_seeds.cpp).
# usage: shared/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/tree/bin/trackhdr_fuzzer -seed=1 -runs=200000 OUTDIR/trackhdr/work OUTDIR/trackhdr/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" trackhdr
mkdir -p "$out/trackhdr/work"
