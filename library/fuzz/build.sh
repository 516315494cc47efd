#!/usr/bin/env bash
# Builds the libFuzzer targets of the MP3 tag editor and of the metadata editor in the fuzz tree
# (scripts/fuzz-build.sh: clang, libclang-rt-14-dev), each corpus seeded with corpus/: small
# MP3 (ID3v2.3, ID3v2.4 with ID3v1, VBR) and WMA files that ffmpeg made.
# usage: library/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then, deterministic runs over the seeds (new inputs go to the first folder):
#   OUTDIR/tree/bin/mp3editor_fuzzer -seed=1 -runs=100000 OUTDIR/mp3editor/work OUTDIR/mp3editor/corpus
#   OUTDIR/tree/bin/wmeditor_fuzzer -seed=1 -runs=100000 OUTDIR/wmeditor/work OUTDIR/wmeditor/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" mp3editor wmeditor
mkdir -p "$out/mp3editor/work" "$out/wmeditor/work"
