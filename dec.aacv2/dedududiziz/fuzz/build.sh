#!/usr/bin/env bash
# Builds the decoder's libFuzzer target with clang (-fsanitize=fuzzer,address,undefined) from
# the decoder sources, apart from the project's CMake build, and seeds a corpus from the
# comparison streams when a build tree has made them.
# usage: dec.aacv2/dedududiziz/fuzz/build.sh [OUTDIR] [STREAMS_DIR]
#   OUTDIR       default: <repo>/build-fuzz
#   STREAMS_DIR  default: the first <repo>/build*/aacdec-streams found
# then:  OUTDIR/aacdec_fuzzer OUTDIR/corpus -max_total_time=300
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
core=$(dirname "$here")
repo=$(cd "$core/../.." && pwd)
out=${1:-$repo/build-fuzz}
streams=${2:-$(ls -d "$repo"/build*/aacdec-streams 2>/dev/null | head -n 1 || true)}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }

mkdir -p "$out/obj" "$out/corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$repo")

# The sources of the decoder core as its CMakeLists lists them.
mapfile -t sources < <(sed -n '/^add_library(lumetra.dedududiziz /,/)/p' "$core/CMakeLists.txt" |
  grep -o '[A-Za-z_/]*\.cpp' | sed "s|^|$core/|")
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "${src#"$core"/}" | tr '/' '_').o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/aacdec_fuzzer.cpp" "${objects[@]}" -o "$out/aacdec_fuzzer"
echo "built $out/aacdec_fuzzer"

# Seeds: the first few frames of streams of each transport behind the control bytes
# (transport, switches, channels, piece size, capacity; see aacdec_fuzzer.cpp).
if [ -n "$streams" ] && [ -d "$streams" ]; then
  seed() {  # name transport-byte file
    { printf "\\x$(printf %02x "$2")\\x00\\x08\\xff\\x00"; head -c 2500 "$3"; } >"$out/corpus/$1"
  }
  for f in "$streams"/*.aac; do seed "adts_$(basename "$f" .aac)" 3 "$f"; done
  for f in "$streams"/*.loas; do seed "loas_$(basename "$f" .loas)" 5 "$f"; done
  for f in "$streams"/*.latm; do seed "latm_$(basename "$f" .latm)" 4 "$f"; done
  for f in "$streams"/*.adif; do seed "adif_$(basename "$f" .adif)" 2 "$f"; done
  # Raw: the ASC, then the first access units re-framed with 2-byte lengths.
  for f in "$streams"/*.rawau; do
    asc="${f%.rawau}.asc"
    [ -f "$asc" ] || continue
    {
      printf '\x01\x00\x08\xff\x00'
      printf "\\x$(printf %02x "$(stat -c %s "$asc")")"
      cat "$asc"
      pos=0
      for _ in 1 2 3 4; do
        len=$(od -An -tu4 --endian=big -j "$pos" -N 4 "$f" | tr -d ' ')
        [ -n "$len" ] || break
        printf "\\x$(printf %02x $((len >> 8 & 255)))\\x$(printf %02x $((len & 255)))"
        tail -c +$((pos + 5)) "$f" | head -c "$len" || true  # tail ends on a closed pipe
        pos=$((pos + 4 + len))
      done
    } >"$out/corpus/raw_$(basename "$f" .rawau)"
  done
  echo "seeded $(ls "$out/corpus" | wc -l) inputs into $out/corpus from $streams"
fi
