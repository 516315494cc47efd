#!/usr/bin/env bash
# Builds the libFuzzer target of the MP4 box reader (the track's configuration and samples fed
# to the decoder) in the fuzz tree (scripts/fuzz-build.sh: clang, libclang-rt-14-dev), its
# corpus seeded with the test builder's movies (mp4_seeds.cpp).
# usage: dec.aacv2/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/tree/bin/mp4_fuzzer -seed=1 -runs=200000 OUTDIR/mp4/work OUTDIR/mp4/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" mp4
mkdir -p "$out/mp4/work"
