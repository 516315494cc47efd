#!/usr/bin/env bash
# Builds the skin readers' libFuzzer target in the fuzz tree (scripts/fuzz-build.sh: clang,
# libclang-rt-14-dev), its corpus seeded with corpus/skinreader/: a small skin in both forms
# (first byte 0: XML with a doctype, styles, macros and actions; 1: the same lines compiled).
# usage: gui/guilib/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then:  OUTDIR/tree/bin/skinreader_fuzzer OUTDIR/skinreader/corpus -max_total_time=300
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
bash "$repo/scripts/fuzz-build.sh" "${1:-$repo/build-fuzz}" skinreader
