#!/usr/bin/env bash
# Instructions (callgrind) of one play of a local ADTS file through the player, the graph and the
# AAC source filter into the null sink, against one decode of the same stream by the decoder
# alone: the "path" and "decoder" runs of lumetra.bench.aacfilter on all cores, every thread of
# the process counted, and their ratio. Counts do not move with the machine's load as CPU times do.
# usage: bench/aacfilter_callgrind.sh [BUILD_DIR] [seconds of audio, default 60]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
seconds=${2:-60}
bench=$build/bin/lumetra.bench.aacfilter
[ -x "$bench" ] || { echo "no $bench: build the target lumetra.bench.aacfilter first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! valgrind --tool=callgrind --callgrind-out-file="$out/counts.%p" "$bench" "$seconds" 1 all >"$out/bench.log" 2>&1; then
  cat "$out/bench.log" >&2
  exit 1
fi
# each dump holds what was counted since the one before
counted() {
  local file
  file=$(grep -l "^desc: Trigger: Client Request: $1\$" "$out"/counts.*) || { echo "no dump \"$1\"" >&2; exit 1; }
  sed -n 's/^summary: //p' "$file"
}
path=$(counted path)
decoder=$(counted decoder)
echo "audio: $seconds s of 128 kbit/s LC ADTS, 44.1 kHz stereo; one play and one decode under callgrind"
printf 'file through the filter to the null sink: %d instructions\n' "$path"
printf 'the decoder alone on the same stream:     %d instructions\n' "$decoder"
awk -v p="$path" -v d="$decoder" 'BEGIN { printf "ratio (through the filter / decoder alone): %.3f (target: at most 1.2)\n", p / d }'
