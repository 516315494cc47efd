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
# an object is rebuilt when its source or any of the core's headers is newer
newest_header=$(ls -t "$core"/*.h "$core"/tables/*.h | head -n 1)
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "${src#"$core"/}" | tr '/' '_').o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/aacdec_fuzzer.cpp" "${objects[@]}" -o "$out/aacdec_fuzzer"
echo "built $out/aacdec_fuzzer"

# Seeds: the first few frames of streams of each transport behind the control bytes
# (transport, switches, channels, piece size, capacity; see aacdec_fuzzer.cpp), and frames
# that once broke the decoder.
seed_hex() {  # name control-bytes-hex frame-hex
  printf "$(printf '%s%s' "$2" "$3" | sed 's/../\\x&/g')" >"$out/corpus/$1"
}
# a PCE listing one single channel element, then four with its tag: float output into room
# for one channel
seed_hex crafted_pce_one_element_four_sce 0b0008ff81 fff95000035ffca0a08000000000015400000aa00000550001c0
seed_hex crafted_pce_one_element_four_sce_sink 0b8008ff81 fff95000035ffca0a08000000000015400000aa00000550001c0
if [ -n "$streams" ] && [ -d "$streams" ]; then
  seed() {  # name transport-byte switches-byte file
    { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\x08\\xff\\x00"; head -c 2500 "$4"; } >"$out/corpus/$1"
  }
  for f in "$streams"/*.aac; do seed "adts_$(basename "$f" .aac)" 3 0 "$f"; done
  # float output, implicit SBR and a data-stream sink
  for f in "$streams"/*.aac; do seed "adts_float_sink_$(basename "$f" .aac)" 11 132 "$f"; done
  for f in "$streams"/*.loas; do seed "loas_$(basename "$f" .loas)" 5 0 "$f"; done
  for f in "$streams"/*.adif; do seed "adif_$(basename "$f" .adif)" 2 0 "$f"; done
  # Raw: the configuration (an AudioSpecificConfig, or the same inside a DecoderConfigDescriptor
  # as an MP4 track carries it), then the first access units re-framed with 2-byte lengths.
  raw_units() {  # rawau-file
    local f=$1 pos=0 len
    for _ in 1 2 3 4; do
      len=$(od -An -tu4 --endian=big -j "$pos" -N 4 "$f" | tr -d ' ')
      [ -n "$len" ] || break
      printf "\\x$(printf %02x $((len >> 8 & 255)))\\x$(printf %02x $((len & 255)))"
      tail -c +$((pos + 5)) "$f" | head -c "$len" || true  # tail ends on a closed pipe
      pos=$((pos + 4 + len))
    done
  }
  hex8() { printf "\\x$(printf %02x "$1")"; }
  # LATM: the first AudioMuxElements re-framed with 2-byte lengths, one per fill
  for f in "$streams"/*.latm; do
    { printf '\x04\x00\x08\xff\x00'; raw_units "$f"; } >"$out/corpus/latm_$(basename "$f" .latm)"
  done
  for f in "$streams"/*.rawau; do
    asc="${f%.rawau}.asc"
    [ -f "$asc" ] || continue
    n=$(stat -c %s "$asc")
    name=$(basename "$f" .rawau)
    { printf '\x01\x00\x08\xff\x00\x00'; hex8 "$n"; cat "$asc"; raw_units "$f"; } >"$out/corpus/raw_$name"
    # DecoderConfigDescriptor: tag 4, size, audio object type indication 0x40, audio stream,
    # buffer size, maximum and average bit rate, then DecSpecificInfo (tag 5) with the ASC
    {
      printf '\x01\x00\x08\xff\x00\x01'; hex8 $((n + 17))
      printf '\x04'; hex8 $((n + 15)); printf '\x40\x15\x00\x18\x00\x00\x01\xf4\x00\x00\x01\xf4\x00\x05'
      hex8 "$n"; cat "$asc"; raw_units "$f"
    } >"$out/corpus/raw_dcd_$name"
  done
  echo "seeded $(ls "$out/corpus" | wc -l) inputs into $out/corpus from $streams"
fi
