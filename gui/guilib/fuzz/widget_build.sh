#!/usr/bin/env bash
# Builds the widget kinds' libFuzzer target in the fuzz tree (scripts/fuzz-build.sh: clang,
# libclang-rt-14-dev), where the platform layer and the skin engine under the widgets are
# instrumented too; its corpus holds the body's seeds, the ones its replay test runs.
# usage: gui/guilib/fuzz/widget_build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then:  LSAN_OPTIONS=suppressions=scripts/lsan.supp OUTDIR/tree/bin/widget_fuzzer -max_len=512 -timeout=30 \
#          OUTDIR/widget/work OUTDIR/widget/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" widget
mkdir -p "$out/widget/work"
