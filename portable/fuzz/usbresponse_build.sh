#!/usr/bin/env bash
# Builds the libFuzzer target of the recovery response reader in the fuzz tree
# (scripts/fuzz-build.sh: clang, libclang-rt-14-dev), its corpus seeded with corpus/usbresponse/:
# a ready answer, a certificate announcement, decode steps, a wrong magic.
# usage: portable/fuzz/usbresponse_build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then: OUTDIR/tree/bin/usbresponse_fuzzer -seed=1 -runs=200000 OUTDIR/usbresponse/work OUTDIR/usbresponse/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" usbresponse
mkdir -p "$out/usbresponse/work"
