#!/usr/bin/env bash
# CPU time of our AAC decoder against libavcodec's, both in one process on the decoding thread
# (lumetra.bench.aacdec.lavc), on 5-minute streams: stereo LC 44.1 kHz, stereo HE-AAC (SBR),
# HE-AAC v2 (SBR and parametric stereo on a mono core) and 5.1 LC 48 kHz. Float to float, and
# 16-bit on both sides; each ratio is printed with its target.
# Rows: "after" is this build with the processor's fastest paths, "generic" the same build with
# LUMETRA_AACDEC_GENERIC=1 (the portable paths only), "before" the program of BASE_BUILD_DIR
# when one is given (a build of the code to compare with).
# usage: [taskset -c N] bench/aacdec_vs_libavcodec.sh [BUILD_DIR [BASE_BUILD_DIR]] [-runs N]
# The streams are made once with ffmpeg (and the test tree's aacstreamconv) into BUILD_DIR/bench/.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=5
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -runs) runs=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
build=${args[0]:-$repo/build}
base=${args[1]:-}
bench=$build/bin/lumetra.bench.aacdec.lavc
conv=$build/bin/aacstreamconv
[ -x "$bench" ] || { echo "no $bench: build the target lumetra.bench.aacdec.lavc first" >&2; exit 1; }
[ -x "$conv" ] || { echo "no $conv: build the target aacstreamconv first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

dir=$build/bench
mkdir -p "$dir"
# the signal of bench/aacdec_vs_ffmpeg.sh (so its streams are shared), and six channels for 5.1
left="0.18*sin(2*PI*220*t+0.8*sin(2*PI*5*t))*(0.6+0.4*sin(2*PI*0.3*t))+0.09*sin(2*PI*(330+20*sin(2*PI*0.05*t))*t)"
left+="+0.06*sin(2*PI*441.2*t+1.1*sin(2*PI*3*t))+0.25*exp(-20*mod(t,0.375))*sin(2*PI*(900+300*mod(floor(t/0.375),4))*t)"
left+="+0.02*(2*random(0)-1)"
right="0.18*sin(2*PI*220*t+0.8*sin(2*PI*5*t))*(0.6+0.4*sin(2*PI*0.3*t))+0.09*sin(2*PI*277.2*t)"
right+="+0.05*sin(2*PI*3.01*277.2*t)+0.25*exp(-20*mod(t+0.19,0.375))*sin(2*PI*(1200+200*mod(floor(t/0.375),3))*t)"
right+="+0.02*(2*random(1)-1)"
centre="0.15*sin(2*PI*196*t)*(0.7+0.3*sin(2*PI*0.5*t))+0.05*sin(2*PI*587*t)+0.01*(2*random(2)-1)"
lfe="0.3*sin(2*PI*55*t)*(0.7+0.3*sin(2*PI*0.7*t))"
rear_l="0.1*sin(2*PI*311*t+0.5*sin(2*PI*2*t))+0.2*exp(-15*mod(t+0.1,0.5))*sin(2*PI*1500*t)+0.02*(2*random(3)-1)"
rear_r="0.1*sin(2*PI*349*t+0.5*sin(2*PI*2.5*t))+0.2*exp(-15*mod(t+0.3,0.5))*sin(2*PI*1700*t)+0.02*(2*random(4)-1)"
encode() {  # seconds file rate bitrate channels(stereo|mono|5.1)
  local expr="$left|$right" layout=stereo
  case $5 in
    mono) expr="$left"; layout=mono ;;
    5.1) expr="$left|$right|$centre|$lfe|$rear_l|$rear_r"; layout=5.1 ;;
  esac
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "aevalsrc='$expr':s=$3:d=$1:c=$layout" \
    -c:a aac -b:a "$4" -aac_pns 0 -f adts "$2"
}

lc=$dir/aacdec-5min-stereo-lc.aac
he=$dir/aacdec-5min-stereo-he.aac
hev2=$dir/aacdec-5min-hev2.aac
surround=$dir/aacdec-5min-51-lc.aac
[ -s "$lc" ] || { echo "making $lc..."; encode 300 "$lc" 44100 128k stereo; }
if [ ! -s "$he" ]; then
  echo "making $he..."
  encode 300 "$he.core" 22050 48k stereo
  "$conv" addsbr "$he.core" "$he" classes=0123 coupling=1 harm=1
  rm -f "$he.core"
fi
if [ ! -s "$hev2" ]; then
  echo "making $hev2..."
  encode 300 "$hev2.core" 22050 32k mono
  "$conv" addsbr "$hev2.core" "$hev2" classes=0123 ps=1 psiid=1 psicc=1 psenv=2 psdt=tf
  rm -f "$hev2.core"
fi
[ -s "$surround" ] || { echo "making $surround..."; encode 300 "$surround" 48000 384k 5.1; }
streams=("$lc" "$he" "$hev2" "$surround")

if [ -n "$base" ]; then
  [ -x "$base/bin/lumetra.bench.aacdec.lavc" ] || { echo "no $base/bin/lumetra.bench.aacdec.lavc" >&2; exit 1; }
  "$base/bin/lumetra.bench.aacdec.lavc" -runs "$runs" -label before "${streams[@]}"
fi
"$bench" -runs "$runs" -label after "${streams[@]}"
LUMETRA_AACDEC_GENERIC=1 "$bench" -runs "$runs" -label generic "${streams[@]}"
