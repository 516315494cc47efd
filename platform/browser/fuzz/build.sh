#!/usr/bin/env bash
# Builds the libFuzzer target of the page host (Gumbo and the script engine under it) in the
# fuzz tree (scripts/fuzz-build.sh: clang, libclang-rt-14-dev), its corpus seeded with the
# pages of corpus/ (inline and src scripts, timers, a runaway and a greedy script, nesting).
# usage: platform/browser/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/tree/bin/page_fuzzer -seed=1 -runs=20000 -max_len=4096 OUTDIR/page/work OUTDIR/page/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" page
mkdir -p "$out/page/work"
