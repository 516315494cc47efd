#!/usr/bin/env bash
# Builds the libFuzzer target of the MP4 box reader with clang (-fsanitize=fuzzer,address,
# undefined): the reader and the decoder core compiled here, linked against the platform library
# of a CMake build tree (the file calls); and seeds a corpus with the test builder's movies.
# usage: dec.aacv2/fuzz/build.sh [BUILD_DIR] [OUTDIR]
#   BUILD_DIR  default: <repo>/build (must have built lumetra.platform)
#   OUTDIR     default: <repo>/build-fuzz-mp4
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/mp4_fuzzer -seed=1 -runs=200000 OUTDIR/work OUTDIR/corpus
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build}
out=${2:-$repo/build-fuzz-mp4}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
[ -f "$build/bin/liblumetra.platform.so" ] || { echo "build.sh: no $build/bin/liblumetra.platform.so" >&2; exit 1; }

mkdir -p "$out/corpus" "$out/work" "$out/obj"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$repo" -I"$repo/platform/include")
sources=("$repo/dec.aacv2/Mp4Reader.cpp")
for f in $(sed -n 's/^  \([A-Za-z/_]*\.cpp\))\{0,1\}$/\1/p' "$repo/dec.aacv2/dedududiziz/CMakeLists.txt"); do
  sources+=("$repo/dec.aacv2/dedududiziz/$f")
done
objects=()
for s in "${sources[@]}"; do
  o="$out/obj/$(echo "${s#$repo/}" | tr / _).o"
  "$cxx" "${flags[@]}" -c "$s" -o "$o"
  objects+=("$o")
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/mp4_fuzzer.cpp" "${objects[@]}" \
  -L"$build/bin" -Wl,-rpath,"$build/bin" -llumetra.platform -o "$out/mp4_fuzzer"
echo "built $out/mp4_fuzzer"
"$cxx" -std=c++20 -O1 -I"$repo" "$here/mp4_seeds.cpp" -o "$out/mp4_seeds"
"$out/mp4_seeds" "$out/corpus"
echo "seeded $(ls "$out/corpus" | wc -l) movies into $out/corpus"
