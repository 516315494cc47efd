#!/usr/bin/env bash
# Builds the libFuzzer target of the device-side readers with clang (-fsanitize=fuzzer,address,
# undefined): the device and storage classes compiled here, linked against the platform and
# foundation libraries of a CMake build tree (the simulated player lives in the platform); and
# seeds a corpus.
# usage: portable/fuzz/build.sh [BUILD_DIR] [OUTDIR]
#   BUILD_DIR  default: <repo>/build (must have built lumetra.platform and lumetra.shared)
#   OUTDIR     default: <repo>/build-fuzz-device
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/device_fuzzer -seed=1 -runs=20000 OUTDIR/work OUTDIR/corpus
# (its files, and a sandbox for the layer's hives, are in a scratch folder removed at its end)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# absolute, so the fuzzer finds the libraries from any folder
build=$(cd "${1:-$repo/build}" && pwd)
out=${2:-$repo/build-fuzz-device}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
for lib in liblumetra.platform.so liblumetra.shared.so; do
  [ -f "$build/bin/$lib" ] || { echo "build.sh: no $build/bin/$lib" >&2; exit 1; }
done

mkdir -p "$out/corpus" "$out/work" "$out/obj"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$repo" -I"$repo/platform/include")
objects=()
for name in mtpdevice mtpmedia mtpnotificationhandler albumart DeviceMgr; do
  src="$repo/portable/$name.cpp"
  obj="$out/obj/$name.o"
  "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  objects+=("$obj")
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/device_fuzzer.cpp" "${objects[@]}" \
  -L"$build/bin" -Wl,-rpath,"$build/bin" -llumetra.shared -llumetra.platform -o "$out/device_fuzzer"
echo "built $out/device_fuzzer"
printf '\x0e\x01\x05abcdefgh\x06LUMETRA:ABCDEFGHIJKL\x03\x04Art\x04Alb\x02\x01\x00\x10T\x00\x00\x00i\x00\x00\x00\x01\x01/' \
  >"$out/corpus/seed1"
printf '\x10\x00\x03\x00' >"$out/corpus/seed2"
echo "seeded $(ls "$out/corpus" | wc -l) inputs into $out/corpus"
