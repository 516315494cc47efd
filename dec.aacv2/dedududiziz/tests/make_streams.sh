#!/usr/bin/env bash
# Makes the decoder's comparison streams listed in streams.manifest, and the reference decodes
# of FFmpeg and FAAD2 (32-bit float, interleaved, raw), into an output folder of the build tree.
# usage: make_streams.sh MANIFEST OUTDIR AACSTREAMCONV [SECONDS]
#
# Per stream <label> it writes the stream file, <label>.ffmpeg.f32 and <label>.faad.f32, and
# <label>.ffmpeg.status / <label>.faad.status holding "ok" or why that reference is missing.
# Rewrapped streams ("from X") take the references of X: the raw data blocks are the same.
# Without ffmpeg nothing can be made: the folder then holds only a "missing" note and the
# tests skip with its text.
set -uo pipefail

manifest=$1
out=$2
conv=$3
seconds=${4:-1.5}  # of each stream
mkdir -p "$out"
rm -f "$out/missing" "$out/done"

if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg is not installed (scripts/setup-debian.sh installs it)" >"$out/missing"
  exit 0
fi
have_faad=1
command -v faad >/dev/null || have_faad=0

# The ffmpeg channel layout of a channel count, and the channel that carries the LFE (-1: none).
layout_of() {
  case $1 in
    1) echo mono ;; 2) echo stereo ;; 3) echo 3.0 ;; 4) echo 4.0 ;; 5) echo 5.0 ;;
    6) echo 5.1 ;; 8) echo 7.1 ;; *) echo "" ;;
  esac
}

# A music-like test signal: a shared chord with vibrato and tremolo, a part of each channel's
# own, a plucked note every half second (transients for short windows) and a little noise.
signal_of() {
  local channels=$1 expr="" c lfe=-1
  case $channels in 6|8) lfe=3 ;; esac
  for ((c = 0; c < channels; c++)); do
    local e
    if ((c == lfe)); then
      e="0.3*sin(2*PI*55*t)*(0.7+0.3*sin(2*PI*0.7*t))"
    else
      local f=$((220 + 37 * c))
      e="0.16*sin(2*PI*220*t+0.8*sin(2*PI*5*t))*(0.6+0.4*sin(2*PI*1.3*t))"
      e+="+0.08*sin(2*PI*330.5*t)+0.05*sin(2*PI*441.2*t+1.1*sin(2*PI*3*t))"
      e+="+0.12*sin(2*PI*${f}*t)*(0.5+0.5*sin(2*PI*(0.4+0.1*${c})*t))"
      e+="+0.05*sin(2*PI*3.01*${f}*t)"
      e+="+0.25*exp(-25*mod(t+0.07*${c},0.5))*sin(2*PI*(1250+90*${c})*t)*sin(2*PI*1875*t)"
      e+="+0.015*(2*random(${c})-1)"
    fi
    expr+="${expr:+|}$e"
  done
  echo "$expr"
}

ext_of() {
  case $1 in adts) echo aac ;; loas) echo loas ;; latm) echo latm ;; adif) echo adif ;; raw) echo rawau ;; esac
}

reference_decodes() {  # label file rate channels
  local label=$1 file=$2 rate=$3 channels=$4
  if ffmpeg -nostdin -hide_banner -loglevel error -y -i "$file" -f f32le -c:a pcm_f32le "$out/$label.ffmpeg.f32" \
       2>"$out/$label.ffmpeg.log" && [ -s "$out/$label.ffmpeg.f32" ]; then
    echo ok >"$out/$label.ffmpeg.status"
  else
    echo "ffmpeg could not decode it: $(head -c 200 "$out/$label.ffmpeg.log" | tr '\n' ' ')" >"$out/$label.ffmpeg.status"
  fi
  if ((have_faad == 0)); then
    echo "faad is not installed" >"$out/$label.faad.status"
    return
  fi
  if ! faad -f 2 -b 4 -o "$out/$label.faad.f32" "$file" </dev/null 2>&1 | tr '\r' '\n' >"$out/$label.faad.log" ||
     [ ! -s "$out/$label.faad.f32" ] || grep -qi "error" "$out/$label.faad.log"; then
    rm -f "$out/$label.faad.f32"
    echo "faad could not decode it: $(grep -i error "$out/$label.faad.log" | head -c 200 | tr '\n' ' ')" >"$out/$label.faad.status"
    return
  fi
  # faad names its output rate in the file info line and lists one table row per channel.
  local frate fchannels
  frate=$(sed -n 's/.*, \([0-9]*\) Hz$/\1/p' "$out/$label.faad.log" | head -n 1)
  fchannels=$(grep -c '^ | [0-9][0-9] |' "$out/$label.faad.log")
  if [ "$frate" != "$rate" ] || [ "$fchannels" != "$channels" ]; then
    rm -f "$out/$label.faad.f32"
    echo "faad decodes it at ${frate:-?} Hz with $fchannels channels, not $rate Hz with $channels (faad assumes implicit SBR below 32 kHz and puts out mono as two channels)" >"$out/$label.faad.status"
    return
  fi
  echo ok >"$out/$label.faad.status"
}

# An SBR stream counts only when FFmpeg reports HE-AAC and FAAD2's decode carries a high
# band above the core's Nyquist frequency; otherwise its reference statuses say why not.
he_aac_check() {  # label file core-rate
  local label=$1 file=$2 core_rate=$3 profile level
  profile=$(ffprobe -v error -select_streams a:0 -show_entries stream=profile -of csv=p=0 "$file" 2>/dev/null)
  case $profile in
    HE-AAC*) ;;
    *) echo "ffmpeg does not decode it as HE-AAC (profile ${profile:-unknown})" >"$out/$label.ffmpeg.status" ;;
  esac
  if [ -f "$out/$label.faad.f32" ]; then
    level=$(ffmpeg -nostdin -hide_banner -f f32le -ar $((2 * core_rate)) -ac 2 -i "$out/$label.faad.f32" \
              -af "highpass=f=$((core_rate / 2 + 500)),highpass=f=$((core_rate / 2 + 500)),astats=metadata=0" \
              -f null - 2>&1 | sed -n 's/.*RMS level dB: \([-0-9.inf]*\).*/\1/p' | tail -n 1)
    case $level in
      ""|-inf|-1[0-9][0-9]*|-9[0-9]*) echo "faad puts out no high band (level ${level:-unknown} dB)" >"$out/$label.faad.status" ;;
    esac
  fi
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  echo "${s%"${s##*[![:space:]]}"}"
}

# Makes one manifest row's stream and references; false when it could not be made.
make_row() {
  local label transport kind channels rate object source file verb args
  IFS='|' read -r label transport kind channels rate object source <<<"$1"
  label=$(trim "$label")
  transport=$(trim "$transport")
  channels=$(trim "$channels")
  rate=$(trim "$rate")
  source=$(trim "$source")
  file="$out/$label.$(ext_of "$transport")"
  read -r verb args <<<"$source"
  case $verb in
    enc)
      # "layout=NAME" first names an ffmpeg channel layout other than the count's standard one
      layout=$(layout_of "$channels")
      if [[ $args == layout=* ]]; then
        layout=${args%% *}
        layout=${layout#layout=}
        args=${args#* }
      fi
      format=adts
      [ "$transport" = loas ] && format=latm
      # shellcheck disable=SC2086  # the options are words
      if ! ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
             -i "aevalsrc='$(signal_of "$channels")':s=$rate:d=$seconds:c=$layout" \
             -f "$format" $args "$file" 2>"$out/$label.enc.log"; then
        echo "make_streams: $label: encoding failed: $(head -c 300 "$out/$label.enc.log")" >&2
        return 1
      fi
      reference_decodes "$label" "$file" "$rate" "$channels"
      ;;
    sbr)
      # an LC core at half the rate, then SBR payloads added by the project's writer; kept only
      # when both references decode it as HE-AAC
      read -r layout core_rate bitrate options <<<"$args"
      core_channels=1
      [ "$layout" = stereo ] && core_channels=2
      core="$out/$label.core.aac"
      source="aevalsrc='$(signal_of "$core_channels")':s=$core_rate:d=$seconds:c=$(layout_of "$core_channels")"
      # "core=noise": seeded pink noise instead of the music-like signal, for rows whose figures
      # are a stereo image: only with a noise-like input is the image set by the parameters
      # alone and not by the phase each decoder's decorrelator gives a steady tone
      if [[ " $options " == *" core=noise "* ]]; then
        options=$(trim "${options//core=noise/}")
        source="anoisesrc=c=pink:r=$core_rate:a=0.25:d=$seconds:seed=7"
      fi
      # shellcheck disable=SC2086  # the options are words
      if ! ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -ac "$core_channels" \
             -c:a aac -b:a "$bitrate" -aac_pns 0 -f adts "$core" 2>"$out/$label.enc.log" ||
         ! "$conv" addsbr "$core" "$file" $options 2>>"$out/$label.enc.log"; then
        echo "make_streams: $label: making the SBR stream failed: $(head -c 300 "$out/$label.enc.log")" >&2
        return 1
      fi
      reference_decodes "$label" "$file" "$rate" "$channels"
      he_aac_check "$label" "$file" "$core_rate"
      ;;
    from)
      read -r base option <<<"$args"
      base_file="$out/$base.$( [ -f "$out/$base.loas" ] && echo loas || echo aac )"
      case $transport in
        adif) "$conv" adts2adif "$base_file" "$file" ${option:-} ;;
        raw) "$conv" adts2raw "$base_file" "$file" "$out/$label.asc" ${option:-} ;;
        loas) "$conv" adts2loas "$out/$base.aac" "$file" ${option:-} ;;
        latm) "$conv" loas2latm "$base_file" "$file" ;;
      esac || { echo "make_streams: $label: rewrapping $base failed" >&2; return 1; }
      for ref in ffmpeg faad; do
        cp "$out/$base.$ref.status" "$out/$label.$ref.status"
        if [ -f "$out/$base.$ref.f32" ]; then cp "$out/$base.$ref.f32" "$out/$label.$ref.f32"; fi
      done
      ;;
  esac
}

# The rows run side by side, as many at once as there are processors; a row that rewraps
# another ("from X") waits until X is made.
rows=()
while IFS= read -r line; do
  label=$(trim "${line%%|*}")
  [[ -z "$label" || "$label" == \#* ]] && continue
  rows+=("$line")
done <"$manifest"
marks=$(mktemp -d)
trap 'rm -rf "$marks"' EXIT
slots=$(nproc)
pending=("${rows[@]}")
while ((${#pending[@]} > 0)); do
  later=()
  for line in "${pending[@]}"; do
    label=$(trim "${line%%|*}")
    source=$(trim "${line##*|}")
    read -r verb args <<<"$source"
    if [ "$verb" = from ]; then
      read -r base _ <<<"$args"
      if [ ! -e "$marks/$base.made" ]; then
        later+=("$line")
        continue
      fi
    fi
    while (($(jobs -rp | wc -l) >= slots)); do wait -n; done
    { if make_row "$line"; then :; else touch "$marks/$label.failed"; fi; touch "$marks/$label.made"; } &
  done
  wait
  if ((${#later[@]} == ${#pending[@]})); then
    for line in "${later[@]}"; do
      echo "make_streams: $(trim "${line%%|*}"): the stream it rewraps is not in the manifest" >&2
      touch "$marks/$(trim "${line%%|*}").failed"
    done
    break
  fi
  pending=("${later[@]}")
done
failures=$(find "$marks" -name '*.failed' | wc -l)

echo "$failures" >"$out/done"
exit 0
