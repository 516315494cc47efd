#!/usr/bin/env bash
# Lists what the machine's and the running user's own Lumetra places hold (path, type, size,
# change time), outside any sandbox: the test command compares the list before and after the
# tests, which must never touch these places. They are the machine's folder, the user's
# settings, data, logs (state) and caches, the runtime folder, and the desktop's default
# programs and user entries that the file associations write.
set -uo pipefail
config=${XDG_CONFIG_HOME:-$HOME/.config}
data=${XDG_DATA_HOME:-$HOME/.local/share}
state=${XDG_STATE_HOME:-$HOME/.local/state}
cache=${XDG_CACHE_HOME:-$HOME/.cache}
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then runtime=$XDG_RUNTIME_DIR/lumetra; else runtime=/tmp/lumetra-$(id -u); fi
for place in /var/lib/lumetra "$config/lumetra" "$data/lumetra" "$state/lumetra" "$cache/lumetra" "$runtime" \
  "$config/mimeapps.list" "$data/applications"; do
  if [ -e "$place" ]; then
    find "$place" -printf '%p %y %s %C@\n' 2>/dev/null | LC_ALL=C sort
  else
    echo "$place absent"
  fi
done
