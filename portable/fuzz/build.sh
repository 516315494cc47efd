#!/usr/bin/env bash
# Builds the libFuzzer target of the device-side readers (a simulated player built from each
# input) in the fuzz tree (scripts/fuzz-build.sh: clang, libclang-rt-14-dev), its corpus
# seeded with corpus/device/.
# usage: portable/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/tree/bin/device_fuzzer -seed=1 -runs=20000 OUTDIR/device/work OUTDIR/device/corpus
# (its files, and a sandbox for the layer's hives, are in a scratch folder removed at its end)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" device
mkdir -p "$out/device/work"
