#!/usr/bin/env bash
# Builds the widget kinds' libFuzzer target with clang (-fsanitize=fuzzer,address,undefined).
# The platform layer and the skin engine come from a CMake tree of their own configured with
# clang and the sanitizers, so the window code under the widgets is instrumented too; the
# target's body, its feeder and entry are compiled here and linked against them. The seeds are
# the ones the corpus test runs.
# usage: gui/guilib/fuzz/widget_build.sh [OUTDIR]      (default: <repo>/build-fuzz-widget)
# then:  LSAN_OPTIONS=suppressions=scripts/lsan.supp OUTDIR/widget_fuzzer -max_len=512 -timeout=30 OUTDIR/work OUTDIR/corpus
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
out=${1:-$repo/build-fuzz-widget}
cxx=${CXX_FUZZ:-clang++}
cc=${CC_FUZZ:-clang}
command -v "$cxx" >/dev/null || { echo "widget_build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }

mkdir -p "$out"
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$repo" -B "$out/tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DLUMETRA_BENCH=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san -Wno-ignored-optimization-argument" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  >"$out/configure.log"
cmake --build "$out/tree" -j"${JOBS:-3}" --target lumetra.platform lumetra.guilib lumetra.guilib.testskin

tree="$out/tree"
flags=(-std=c++20 -O1 -g $san -I"$repo" -I"$repo/platform/include")
mapfile -t deps < <(pkg-config --libs expat lua5.1 freetype2 libpng libjpeg | tr ' ' '\n' | grep .)
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/widget_fuzzer.cpp" "$here/WidgetFuzzBody.cpp" \
  "$repo/gui/guilib/widgets/tests/RecordingFeeder.cpp" \
  "$tree/gui/guilib/liblumetra.guilib.testskin.a" "$tree/gui/guilib/liblumetra.guilib.a" \
  -L"$tree/bin" -Wl,-rpath,"$tree/bin" -llumetra.platform "${deps[@]}" -lpthread -o "$out/widget_fuzzer"
echo "built $out/widget_fuzzer"

mkdir -p "$out/corpus" "$out/work"
LUMETRA_WIDGET_SEEDS="$out/corpus" "$out/widget_fuzzer" >/dev/null 2>&1 || true
echo "seeded $(ls "$out/corpus" | wc -l) inputs into $out/corpus"
