#!/usr/bin/env bash
# Decode speed of our AAC decoder against FFmpeg's on the same 5-minute stereo LC stream, and on
# a 5-minute stereo HE-AAC stream (an LC core at 22.05 kHz with SBR payloads added by the test
# tree's aacstreamconv), one thread each, as CPU-time ratios; also prints our decoder's memory
# per instance.
# Both decode the same stream to 16-bit samples without writing them anywhere (ours from memory
# through the C interface, ffmpeg with -f null, which converts to s16). ffmpeg's figure is its
# whole process; its fixed cost (start-up, probing) is measured on a 1-second stream of the same
# signal and a second ratio leaves it out.
# usage: bench/aacdec_vs_ffmpeg.sh [BUILD_DIR]   (default <repo>/build; needs lumetra.bench.aacdec)
# The stream is made once with ffmpeg from a music-like synthetic signal into BUILD_DIR/bench/.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
bench=$build/bin/lumetra.bench.aacdec
[ -x "$bench" ] || { echo "no $bench: build the target lumetra.bench.aacdec first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

dir=$build/bench
stream=$dir/aacdec-5min-stereo-lc.aac
mkdir -p "$dir"
short=$dir/aacdec-1s-stereo-lc.aac
left="0.18*sin(2*PI*220*t+0.8*sin(2*PI*5*t))*(0.6+0.4*sin(2*PI*0.3*t))+0.09*sin(2*PI*(330+20*sin(2*PI*0.05*t))*t)"
left+="+0.06*sin(2*PI*441.2*t+1.1*sin(2*PI*3*t))+0.25*exp(-20*mod(t,0.375))*sin(2*PI*(900+300*mod(floor(t/0.375),4))*t)"
left+="+0.02*(2*random(0)-1)"
right="0.18*sin(2*PI*220*t+0.8*sin(2*PI*5*t))*(0.6+0.4*sin(2*PI*0.3*t))+0.09*sin(2*PI*277.2*t)"
right+="+0.05*sin(2*PI*3.01*277.2*t)+0.25*exp(-20*mod(t+0.19,0.375))*sin(2*PI*(1200+200*mod(floor(t/0.375),3))*t)"
right+="+0.02*(2*random(1)-1)"
make_stream() {  # seconds file [rate bitrate]
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "aevalsrc='$left|$right':s=${3:-44100}:d=$1:c=stereo" \
    -c:a aac -b:a "${4:-128k}" -f adts "$2"
}
if [ ! -s "$stream" ]; then
  echo "making $stream (5 minutes, 44.1 kHz stereo LC, 128 kbit/s)..."
  make_stream 300 "$stream"
fi
[ -s "$short" ] || make_stream 1 "$short"

# best of 3 of ffmpeg's user+system CPU time on one file
ffmpeg_cpu() {
  local best="" line t
  for _ in 1 2 3; do
    line=$( { ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i "$1" -f null - 2>&1; } | grep 'bench: utime' || true)
    # "bench: utime=1.234s stime=0.012s rtime=1.300s"
    t=$(echo "$line" | sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{ print $1 + $2 }')
    [ -n "$t" ] || { echo "could not read ffmpeg's timing: $line" >&2; exit 1; }
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "== ours (lumetra.bench.aacdec, best of 3)"
ours_out=$("$bench" -repeat 3 "$stream")
echo "$ours_out"
ours=$(echo "$ours_out" | sed -n 's/^result: cpu_seconds=\([0-9.]*\).*/\1/p')

echo "== ffmpeg -threads 1 (best of 3, user+system CPU time)"
best=$(ffmpeg_cpu "$stream")
fixed=$(ffmpeg_cpu "$short")
echo "ffmpeg: ${best} s CPU (${fixed} s on a 1-second stream: start-up, probing, one second of audio)"

awk -v o="$ours" -v f="$best" -v s="$fixed" 'BEGIN {
  printf "ratio: ours / ffmpeg = %.2f (below 1: ours is faster)\n", o / f
  if (f > s) printf "ratio: ours / ffmpeg without its fixed cost = %.2f\n", o / (f - s)
}'

# HE-AAC: the same signal as a 22.05 kHz core with SBR (44.1 kHz out)
conv=$build/bin/aacstreamconv
if [ -x "$conv" ]; then
  he=$dir/aacdec-5min-stereo-he.aac
  he_short=$dir/aacdec-1s-stereo-he.aac
  for pair in "300 $he" "1 $he_short"; do
    read -r seconds file <<<"$pair"
    if [ ! -s "$file" ]; then
      make_stream "$seconds" "$file.core" 22050 48k
      "$conv" addsbr "$file.core" "$file" classes=0123 coupling=1 harm=1
      rm -f "$file.core"
    fi
  done
  echo "== HE-AAC: ours (best of 3)"
  he_out=$("$bench" -repeat 3 "$he")
  echo "$he_out"
  he_ours=$(echo "$he_out" | sed -n 's/^result: cpu_seconds=\([0-9.]*\).*/\1/p')
  he_best=$(ffmpeg_cpu "$he")
  he_fixed=$(ffmpeg_cpu "$he_short")
  echo "ffmpeg: ${he_best} s CPU (${he_fixed} s on a 1-second stream)"
  awk -v o="$he_ours" -v f="$he_best" -v s="$he_fixed" 'BEGIN {
    printf "HE-AAC ratio: ours / ffmpeg = %.2f (below 1: ours is faster)\n", o / f
    if (f > s) printf "HE-AAC ratio: ours / ffmpeg without its fixed cost = %.2f\n", o / (f - s)
  }'
else
  echo "no $conv (built with the tests): HE-AAC figures skipped"
fi
