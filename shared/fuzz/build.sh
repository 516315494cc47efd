#!/usr/bin/env bash
# Builds the libFuzzer target of the cached-track header reader with clang
# (-fsanitize=fuzzer,address,undefined): the reader's source compiled here, linked against the
# foundation and platform libraries of a CMake build tree; and seeds a corpus with the test
# builder's headers.
# usage: shared/fuzz/build.sh [BUILD_DIR] [OUTDIR]
#   BUILD_DIR  default: <repo>/build (must have built lumetra.shared)
#   OUTDIR     default: <repo>/build-fuzz-trackhdr
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/trackhdr_fuzzer -seed=1 -runs=200000 OUTDIR/work OUTDIR/corpus
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# absolute, so the fuzzer finds the libraries from any folder
build=$(cd "${1:-$repo/build}" && pwd)
out=${2:-$repo/build-fuzz-trackhdr}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
[ -f "$build/bin/liblumetra.shared.so" ] || { echo "build.sh: no $build/bin/liblumetra.shared.so (build lumetra.shared first)" >&2; exit 1; }

mkdir -p "$out/corpus" "$out/work"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$repo" -I"$repo/platform/include")

"$cxx" "${flags[@]}" -c "$repo/shared/TrackHdr.cpp" -o "$out/TrackHdr.o"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/trackhdr_fuzzer.cpp" "$out/TrackHdr.o" \
  -L"$build/bin" -Wl,-rpath,"$build/bin" -llumetra.shared -llumetra.platform -o "$out/trackhdr_fuzzer"
echo "built $out/trackhdr_fuzzer"

"$cxx" -std=c++20 -O1 -I"$repo" "$here/trackhdr_seeds.cpp" -o "$out/trackhdr_seeds"
"$out/trackhdr_seeds" "$out/corpus"
echo "seeded $(ls "$out/corpus" | wc -l) headers into $out/corpus"
