#!/usr/bin/env bash
# Builds the decoder's libFuzzer target in the fuzz tree (scripts/fuzz-build.sh: clang,
# libclang-rt-14-dev) and seeds its corpus with the committed seeds of corpus/ and, when a build
# tree has made the comparison streams, the first frames of each stream of every transport behind
# the control bytes (transport, switches, channels, piece size, capacity; see aacdec_fuzzer.cpp).
# usage: dec.aacv2/dedududiziz/fuzz/build.sh [OUTDIR] [STREAMS_DIR]
#   OUTDIR       default: <repo>/build-fuzz
#   STREAMS_DIR  default: the first <repo>/build*/aacdec-streams found
# then:  OUTDIR/tree/bin/aacdec_fuzzer OUTDIR/aacdec/corpus -max_total_time=300
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
out=${1:-$repo/build-fuzz}
streams=${2:-$(ls -d "$repo"/build*/aacdec-streams 2>/dev/null | head -n 1 || true)}
bash "$repo/scripts/fuzz-build.sh" "$out" aacdec
corpus="$out/aacdec/corpus"

if [ -n "$streams" ] && [ -d "$streams" ]; then
  seed() {  # name transport-byte switches-byte file
    { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\x08\\xff\\x00"; head -c 2500 "$4"; } >"$corpus/$1"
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
    { printf '\x04\x00\x08\xff\x00'; raw_units "$f"; } >"$corpus/latm_$(basename "$f" .latm)"
  done
  for f in "$streams"/*.rawau; do
    asc="${f%.rawau}.asc"
    [ -f "$asc" ] || continue
    n=$(stat -c %s "$asc")
    name=$(basename "$f" .rawau)
    { printf '\x01\x00\x08\xff\x00\x00'; hex8 "$n"; cat "$asc"; raw_units "$f"; } >"$corpus/raw_$name"
    # DecoderConfigDescriptor: tag 4, size, audio object type indication 0x40, audio stream,
    # buffer size, maximum and average bit rate, then DecSpecificInfo (tag 5) with the ASC
    {
      printf '\x01\x00\x08\xff\x00\x01'; hex8 $((n + 17))
      printf '\x04'; hex8 $((n + 15)); printf '\x40\x15\x00\x18\x00\x00\x01\xf4\x00\x00\x01\xf4\x00\x05'
      hex8 "$n"; cat "$asc"; raw_units "$f"
    } >"$corpus/raw_dcd_$name"
  done
  echo "seeded $(ls "$corpus" | wc -l) inputs into $corpus from $streams"
fi
