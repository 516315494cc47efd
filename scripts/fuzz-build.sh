#!/usr/bin/env bash
# Builds libFuzzer targets in a fuzz tree of their own and writes each one's seeds; the fuzz
# build scripts beside the targets (fuzz/build.sh ...) call it. The tree is the project
# configured with clang, the sanitizers and libFuzzer's instrumentation (LUMETRA_FUZZ), so a
# fuzzer is linked from the same sources, libraries and flags as the program and its replay
# test (lumetra_fuzz_target in the CMakeLists); one tree serves every target.
# Needs Debian's clang and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes), beside
# what scripts/setup-debian.sh installs.
# usage: scripts/fuzz-build.sh OUTDIR NAME...
#   OUTDIR/tree/bin/NAME_fuzzer  the fuzzer
#   OUTDIR/NAME/corpus           its seeds (built in code and its committed corpus files)
#   JOBS                         compile jobs (default: 4)
# then:  LSAN_OPTIONS=suppressions=scripts/lsan.supp OUTDIR/tree/bin/NAME_fuzzer OUTDIR/NAME/corpus
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 OUTDIR NAME..." >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
cc=${CC_FUZZ:-clang}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz-build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
[ -f "$("$cxx" -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ] ||
  { echo "fuzz-build.sh: no libFuzzer for $cxx (Debian package libclang-rt-14-dev)" >&2; exit 1; }

export CCACHE_BASEDIR="$repo" CCACHE_NOHASHDIR=1
cmake -S "$repo" -B "$out/tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DLUMETRA_SANITIZE=ON -DLUMETRA_FUZZ=ON -DLUMETRA_BENCH=OFF >"$out/configure.log" ||
  { cat "$out/configure.log" >&2; exit 1; }
targets=()
for name in "$@"; do targets+=("${name}_fuzzer" "lumetra.fuzzreplay.$name"); done
cmake --build "$out/tree" -j"${JOBS:-4}" --target "${targets[@]}"

for name in "$@"; do
  "$out/tree/bin/lumetra.fuzzreplay.$name" --write-seeds "$out/$name/corpus"
  echo "built $out/tree/bin/${name}_fuzzer"
done
