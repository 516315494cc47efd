#!/usr/bin/env bash
# Start-up and shutdown of the main program: seconds from starting lumetra.jukebox until its
# user interface exists (its message loop is next), and from SIGTERM until the process has ended.
# Usage: bash bench/startup_bench.sh [build folder] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
program="$build/bin/lumetra.jukebox"
[ -x "$program" ] || { echo "no $program: build the lumetra.jukebox target first" >&2; exit 1; }

export LUMETRA_HEADLESS=1
now() { date +%s.%N; }
total_start=0
total_stop=0
for run in $(seq 1 "$runs"); do
  sysroot="$(mktemp -d)"
  export LUMETRA_SYSROOT="$sysroot"
  begin=$(now)
  "$program" -no_tray_app -no_crash_check &
  pid=$!
  # the timing line of the user interface is written right before the message loop runs
  until grep -rqs --include=lumetra.jukebox.perf.log " secs to create gui." "$sysroot"; do
    kill -0 "$pid" 2>/dev/null || { echo "run $run: the program ended early" >&2; exit 1; }
    sleep 0.002
  done
  ready=$(now)
  kill -TERM "$pid"
  wait "$pid" || { echo "run $run: exit code $?" >&2; exit 1; }
  ended=$(now)
  rm -rf "$sysroot"
  start_s=$(awk -v a="$begin" -v b="$ready" 'BEGIN { print b - a }')
  stop_s=$(awk -v a="$ready" -v b="$ended" 'BEGIN { print b - a }')
  printf 'run %d: start to message loop %.4f s, shutdown request to exit %.4f s\n' "$run" "$start_s" "$stop_s"
  total_start=$(awk -v a="$total_start" -v b="$start_s" 'BEGIN { print a + b }')
  total_stop=$(awk -v a="$total_stop" -v b="$stop_s" 'BEGIN { print a + b }')
done
awk -v n="$runs" -v a="$total_start" -v b="$total_stop" \
  'BEGIN { printf "mean over %d runs: start %.4f s, shutdown %.4f s\n", n, a / n, b / n }'
