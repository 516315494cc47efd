#!/usr/bin/env bash
# Builds Lumetra and starts the main program with its default data; Ctrl-C stops it cleanly.
# Extra arguments are passed to lumetra.jukebox, but for one of the script's own:
#   --standin-service  starts the test tree's stand-in radio service on 127.0.0.1 and runs the
#                      program against it, in a trial folder of its own (build/standin-trial,
#                      made afresh each time): the trial's settings, library and logs live
#                      there, so the user's own settings are neither read nor changed.
#   --standin-streams=empty|html
#                      --standin-service with a broken service: every track address answers an
#                      empty 200 reply or an HTML page, and the stand-in tells each request it
#                      hears, to see how often the program asks.
#   --standin-player   a simulated portable player in the trial folder (build/standin-trial/player,
#                      a few tracks and a playlist on it), plugged in once the program's window is
#                      up; combinable with --standin-service.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
standin=0
player=0
standin_args=()
args=()
for arg in "$@"; do
  case "$arg" in
    --standin-service) standin=1 ;;
    --standin-player) player=1 ;;
    --standin-streams=empty | --standin-streams=html)
      standin=1
      standin_args=(--streams "${arg#--standin-streams=}" --tell-requests)
      ;;
    *) args+=("$arg") ;;
  esac
done
# Compiler-cache entries keyed relative to the checkout, so another clone of the tree reuses them.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

if [ "$(id -u)" -eq 0 ]; then
  bash "$root/scripts/setup-debian.sh"
fi
# Configured once: the build itself configures again when a CMakeLists.txt changes.
cache="$root/build/CMakeCache.txt"
if [ ! -f "$root/build/build.ninja" ] || ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$cache" ||
  ! grep -qx 'LUMETRA_LIBMTP:BOOL=ON' "$cache"; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_LIBMTP=ON >/dev/null
fi
# The player's target brings what it starts: the tray program, the chooser, the AutoPlay launcher,
# regsvr32 and the AAC source filter.
targets=(lumetra.jukebox)
if ((standin || player)); then targets+=(lumetra.standin); fi
cmake --build "$root/build" --target "${targets[@]}"

if ((standin)) && [ -z "${DISPLAY:-}" ]; then
  echo "--standin-service: the service's sign-in page is shown in the program's window: set DISPLAY" >&2
  exit 2
fi
if ((player)) && [ -z "${DISPLAY:-}" ]; then
  echo "--standin-player: the player is plugged in once the program's window is up: set DISPLAY" >&2
  exit 2
fi
if ((standin || player)); then
  trial="$root/build/standin-trial"
  rm -rf "$trial"
  mkdir -p "$trial"
  export LUMETRA_SYSROOT="$trial"
  # nothing of the trial leaves this machine
  export LUMETRA_NET_LOOPBACK_ONLY=1
  if ((standin)); then
    echo "Trying Lumetra against the stand-in radio service; the trial's settings, library and logs are in $trial." >&2
  fi
fi
# The AAC source filter is found through the registry, as an installer would leave it.
"$root/build/bin/regsvr32" -s "$root/build/bin/liblumetra.dec.aacv2.so" || echo "the AAC source filter did not register" >&2

# Without a display the layer answers windows and message boxes itself.
if [ -z "${DISPLAY:-}" ]; then export LUMETRA_HEADLESS=1; fi

# The stand-in writes the trial's settings that point the program at it, then its address; it
# ends with the program, which this shell becomes.
if ((standin)); then
  "$root/build/bin/lumetra.standin" --ready "$trial/standin.host" "${standin_args[@]}" &
  standin_pid=$!
  until [ -s "$trial/standin.host" ]; do
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      echo "the stand-in radio service did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
fi

# The trial's player is made aside and named by the settings; moved into place once the
# program's window is up, it arrives as a player plugged in.
if ((player)); then
  "$root/build/bin/lumetra.standin" --player "$trial/player"
  program=$$
  # the program's window: a window of 200 x 200 or more shown on the display that was not there
  # before the program started
  windows() { xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .* \([0-9]*\)x\([0-9]*\)+.*/\1 \2 \3/p'; }
  before=" $(windows | cut -d' ' -f1 | tr '\n' ' ') "
  window_up() {
    local id width height
    while read -r id width height; do
      [[ "$before" == *" $id "* ]] && continue
      ((width >= 200 && height >= 200)) || continue
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
    done < <(windows)
    return 1
  }
  # started from a subshell that ends at once, so that once done it is no child of the program
  # (which never reaps it) left as a zombie for the rest of the run
  (
    (
      until window_up; do
        kill -0 "$program" 2>/dev/null || exit 0
        sleep 0.5
      done
      mv "$trial/player.staged.player.db3" "$trial/player.player.db3"
      mv "$trial/player.staged" "$trial/player"
      echo "The stand-in player is plugged in: its files are in $trial/player." >&2
    ) &
  )
fi

# The program handles Ctrl-C itself: it ends its message loop and shuts down in order, and its
# exit code is the script's.
exec "$root/build/bin/lumetra.jukebox" "${args[@]}"
