#!/usr/bin/env bash
# Builds Lumetra and starts the main program with its default data; Ctrl-C stops it cleanly.
# Extra arguments are passed to lumetra.jukebox.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Compiler-cache entries keyed relative to the checkout, so another clone of the tree reuses them.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

if [ "$(id -u)" -eq 0 ]; then
  bash "$root/scripts/setup-debian.sh"
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target lumetra.jukebox lumetra.dec.aacv2 regsvr32
# The AAC source filter is found through the registry, as an installer would leave it.
"$root/build/bin/regsvr32" -s "$root/build/bin/liblumetra.dec.aacv2.so" || echo "the AAC source filter did not register" >&2

# Without a display the layer answers windows and message boxes itself.
if [ -z "${DISPLAY:-}" ]; then export LUMETRA_HEADLESS=1; fi

# The program handles Ctrl-C itself: it ends its message loop and shuts down in order, and its
# exit code is the script's.
exec "$root/build/bin/lumetra.jukebox" "$@"
