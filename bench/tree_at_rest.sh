#!/usr/bin/env bash
# The main program's whole process tree at rest (the player, WebKit's processes, the tray
# program) under an Xvfb of its own with openbox and a system tray (trayer), in a scratch
# sandbox against the test tree's stand-in radio service on 127.0.0.1, so that its window shows
# the service's page: once the window is mapped and WAIT seconds more have passed, each
# process's memory (PSS, from /proc/PID/smaps_rollup); then, SETTLE seconds later (the page's
# start-up, its first garbage collection among it, is over by then), the wake-ups of each process
# per second over SECONDS (its threads' context switches, perf stat's count where perf runs,
# else the voluntary ones of /proc/PID/task/*/status).
# With -peer, a library player from Debian (strawberry) is measured the same way afterwards on
# the same display, and the totals are set side by side.
# PSS shares each page among the processes that map it, other programs' included: a library
# that other programs on the machine have loaded weighs less than on a machine alone.
# usage: bench/tree_at_rest.sh [BUILD_DIR] [-peer] [-wait WAIT] [-settle SETTLE] [-seconds SECONDS]
#                              [-shot FILE.png]
#   WAIT defaults to 10, SETTLE to 20, SECONDS to 60 (0: memory only); -shot keeps the screen as
#   the memory was measured (ImageMagick's import).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
peer=0
wait_s=10
settle=20
seconds=60
shot=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -peer) peer=1; shift ;;
    -wait) wait_s=$2; shift 2 ;;
    -settle) settle=$2; shift 2 ;;
    -seconds) seconds=$2; shift 2 ;;
    -shot) shot=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
build=$(cd "${args[0]:-$repo/build}" && pwd)
for program in lumetra.jukebox lumetra.tray lumetra.standin regsvr32; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program: build it first" >&2; exit 1; }
done
for tool in Xvfb openbox xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
if ((peer)) && ! command -v strawberry >/dev/null; then
  echo "-peer: strawberry is not installed (apt-get install strawberry)" >&2
  exit 1
fi

scratch=$(mktemp -d /tmp/lumetra-at-rest.XXXXXX)
started=()
sysroot=$scratch/sysroot
cleanup() {
  local pid
  # what the program started and left behind (the tray program) holds the sandbox's variable
  if declare -f tree >/dev/null; then
    for pid in $(tree none "LUMETRA_SYSROOT=$sysroot"); do [ "$pid" = none ] || kill "$pid" 2>/dev/null || true; done
  fi
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# a display of its own
display=
for _ in $(seq 50); do
  n=$((50 + RANDOM % 50))
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
export DISPLAY=:$display
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
# a session bus of its own when dbus is there, as a desktop has one
if command -v dbus-daemon >/dev/null; then
  address=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$scratch/dbus.pid")
  started+=("$(cat "$scratch/dbus.pid")")
  export DBUS_SESSION_BUS_ADDRESS=$address
fi
openbox >/dev/null 2>&1 &
started+=($!)
if command -v trayer >/dev/null; then
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
  started+=($!)
fi
sleep 1

# top-level windows of 200 x 200 or more that are viewable
windows() {
  xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .* \([0-9]*\)x\([0-9]*\)+.*/\1 \2 \3/p' |
    while read -r id width height; do
      ((width >= 200 && height >= 200)) || continue
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
    done
}
# waits until a window not in $1 is up (at most 120 s) while process $2 lives
await_window() {
  local before=" $1 " id
  for _ in $(seq 240); do
    kill -0 "$2" 2>/dev/null || { echo "the program ended before its window was up" >&2; return 1; }
    for id in $(windows); do [[ "$before" == *" $id "* ]] || return 0; done
    sleep 0.5
  done
  echo "no window within 120 s" >&2
  return 1
}

# process $1 and its descendants ("none": no process); with $2, also every process whose
# environment holds $2 (a program started by the tree that left it, as the tray program does)
tree() {
  local -A parent=()
  local stat pid rest ppid
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    rest=$(cat "$stat" 2>/dev/null) || continue
    rest=${rest##*) }
    ppid=$(echo "$rest" | cut -d' ' -f2)
    parent[$pid]=$ppid
  done
  local -A in=([$1]=1)
  local changed=1
  while ((changed)); do
    changed=0
    for pid in "${!parent[@]}"; do
      [ -n "${in[$pid]:-}" ] && continue
      if [ -n "${in[${parent[$pid]}]:-}" ]; then in[$pid]=1; changed=1; fi
    done
  done
  if [ -n "${2:-}" ]; then
    for pid in "${!parent[@]}"; do
      [ -n "${in[$pid]:-}" ] && continue
      { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "$2" && in[$pid]=1
    done
  fi
  printf '%s\n' "${!in[@]}" | sort -n
}
name() { { tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null | cut -d' ' -f1 | sed 's|.*/||'; }
pss_kb() { { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; } 2>/dev/null || echo 0; }
mb() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }
per_second() { awk -v n="$1" -v s="$seconds" 'BEGIN {printf "%.2f", n / s}'; }
# the voluntary context switches of each thread of process $1, as "tid count" lines
thread_switches() {
  local status
  for status in /proc/"$1"/task/*/status; do
    { awk -v t="${status%/status}" '/^voluntary_ctxt_switches/ {sub(".*/", "", t); print t, $2}' "$status"; } 2>/dev/null
  done
}

# memory, then wake-ups, of the tree of $2 (with $3 as for tree), labelled $1; the totals go to
# $scratch/$1.total as "total MB wakeups/s"
measure() {
  local label=$1 pids pid total=0 kb
  pids=$(tree "$2" "${3:-}" | grep -vxF "${exclude:-none}")
  echo "$label: memory ${wait_s} s after the window is up (PSS, MB)"
  for pid in $pids; do
    kb=$(pss_kb "$pid")
    total=$((total + kb))
    printf '  %-28s %7s %8s\n' "$(name "$pid")" "$pid" "$(mb "$kb")"
  done
  printf '  %-28s %7s %8s\n' total "" "$(mb "$total")"
  local rate=-
  if ((seconds > 0)); then
    sleep "$settle"
    # a wake-up is a thread going to sleep and woken again: perf counts each thread's context
    # switches, threads started meanwhile included; without perf, the threads' voluntary
    # switches before and after (threads that came and went meanwhile are missed)
    local sum=0 n
    if perf stat -e context-switches -- true >/dev/null 2>&1; then
      echo "$label: wake-ups per second over $seconds s from $((wait_s + settle)) s after the window (context switches, perf stat)"
      local perfs=()
      for pid in $pids; do
        perf stat -x, -e context-switches -p "$pid" -o "$scratch/perf.$pid" -- sleep "$seconds" >/dev/null 2>&1 &
        perfs+=($!)
      done
      # each perf ends with its sleep
      for job in "${perfs[@]}"; do wait "$job" 2>/dev/null || true; done
      for pid in $pids; do
        n=$(awk -F, '/context-switches/ {print $1 + 0}' "$scratch/perf.$pid" 2>/dev/null)
        n=${n:-0}
        sum=$((sum + n))
        printf '  %-28s %7s %8s\n' "$(name "$pid")" "$pid" "$(per_second "$n")"
      done
    else
      echo "$label: wake-ups per second over $seconds s from $((wait_s + settle)) s after the window (voluntary context switches)"
      local -A before=()
      local tid count
      for pid in $pids; do
        while read -r tid count; do before[$tid]=$count; done < <(thread_switches "$pid")
      done
      sleep "$seconds"
      for pid in $pids; do
        n=0
        while read -r tid count; do n=$((n + count - ${before[$tid]:-0})); done < <(thread_switches "$pid")
        sum=$((sum + n))
        printf '  %-28s %7s %8s\n' "$(name "$pid")" "$pid" "$(per_second "$n")"
      done
    fi
    rate=$(per_second "$sum")
    printf '  %-28s %7s %8s\n' total "" "$rate"
  fi
  echo "total $(mb "$total") $rate" >"$scratch/$label.total"
}

# ---- the program ----
mkdir -p "$sysroot"
(
  export LUMETRA_SYSROOT=$sysroot LUMETRA_NET_LOOPBACK_ONLY=1
  exec "$build/bin/lumetra.standin" --ready "$sysroot/standin.host"
) >/dev/null 2>&1 &
standin=$!
started+=("$standin")
for _ in $(seq 300); do [ -s "$sysroot/standin.host" ] && break; sleep 0.1; done
[ -s "$sysroot/standin.host" ] || { echo "the stand-in radio service did not start" >&2; exit 1; }
LUMETRA_SYSROOT=$sysroot "$build/bin/regsvr32" -s "$build/bin/liblumetra.dec.aacv2.so" >/dev/null 2>&1 || true
before=$(windows | tr '\n' ' ')
(
  export LUMETRA_SYSROOT=$sysroot LUMETRA_NET_LOOPBACK_ONLY=1
  exec "$build/bin/lumetra.jukebox"
) >/dev/null 2>&1 &
jukebox=$!
started+=("$jukebox")
await_window "$before" "$jukebox"
sleep "$wait_s"
exclude=$standin
[ -z "$shot" ] || import -window root "$shot" || echo "no screenshot taken" >&2
echo "load: $(uptime | sed 's/.*load average: //')"
measure ours "$jukebox" "LUMETRA_SYSROOT=$sysroot"
# the player ends on SIGINT in order; the tray program it started ends with the sandbox
kill -INT "$jukebox" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$jukebox" 2>/dev/null || break; sleep 0.1; done
for pid in $(tree none "LUMETRA_SYSROOT=$sysroot"); do
  [ "$pid" = none ] || [ "$pid" = "$standin" ] || kill "$pid" 2>/dev/null || true
done
exclude=

# ---- the peer ----
if ((peer)); then
  peer_home=$scratch/peer-home
  mkdir -p "$peer_home"
  before=$(windows | tr '\n' ' ')
  (
    export HOME=$peer_home
    exec strawberry
  ) >/dev/null 2>&1 &
  strawberry=$!
  started+=("$strawberry")
  await_window "$before" "$strawberry"
  sleep "$wait_s"
  echo "load: $(uptime | sed 's/.*load average: //')"
  measure peer "$strawberry"
  read -r _ ours_mb ours_rate <"$scratch/ours.total"
  read -r _ peer_mb peer_rate <"$scratch/peer.total"
  echo "memory: ours $ours_mb MB, peer $peer_mb MB: $(awk -v a="$ours_mb" -v b="$peer_mb" 'BEGIN {printf "%.2f", a / b}') times (target <= 1.5)"
  [ "$ours_rate" = - ] || echo "wake-ups: ours $ours_rate/s, peer $peer_rate/s (target: ours < 1)"
fi
