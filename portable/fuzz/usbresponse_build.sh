#!/usr/bin/env bash
# Builds the libFuzzer target of the recovery response reader with clang
# (-fsanitize=fuzzer,address,undefined) from the reader's source alone, and seeds a corpus with
# a sound run's responses.
# usage: portable/fuzz/usbresponse_build.sh [OUTDIR]      (default: <repo>/build-fuzz-usbresponse)
# then: OUTDIR/usbresponse_fuzzer -seed=1 -runs=200000 OUTDIR/work OUTDIR/corpus
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-$repo/build-fuzz-usbresponse}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }

mkdir -p "$out/corpus" "$out/work"
"$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$repo" -I"$repo/platform/include" \
  "$here/usbresponse_fuzzer.cpp" "$repo/portable/usbpacket.cpp" -o "$out/usbresponse_fuzzer"
echo "built $out/usbresponse_fuzzer"

# seeds: a ready answer, a certificate announcement, decode steps, a wrong magic
python3 - "$out/corpus" <<'PY'
import struct, sys
m = 0x7D5E0108
def p(*w): return struct.pack('<6I', *w)
seeds = {
  'ready': p(m, 24, 0, 0, 0, 0),
  'cert': p(m, 100, 0, 2, 1, 0),
  'decode': p(m, 3333, 33, 0, 2, 0) + p(m, 3333, 66, 0, 2, 0) + p(m, 3334, 100, 0, 2, 0),
  'magic': p(0x0108D57E, 24, 0, 0, 0, 0) + b'\x01\x02',
}
for name, data in seeds.items():
  open(sys.argv[1] + '/' + name, 'wb').write(data)
PY
echo "seeded $(ls "$out/corpus" | wc -l) inputs into $out/corpus"
