#!/usr/bin/env bash
# Lists what the machine's and the running user's own Lumetra folders hold (path, type, size,
# change time), outside any sandbox: the test command compares the list before and after the
# tests, which must never touch these folders.
set -uo pipefail
config=${XDG_CONFIG_HOME:-$HOME/.config}
data=${XDG_DATA_HOME:-$HOME/.local/share}
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then runtime=$XDG_RUNTIME_DIR/lumetra; else runtime=/tmp/lumetra-$(id -u); fi
for folder in /var/lib/lumetra "$config/lumetra" "$data/Lumetra" "$runtime"; do
  if [ -e "$folder" ]; then
    find "$folder" -printf '%p %y %s %C@\n' 2>/dev/null | LC_ALL=C sort
  else
    echo "$folder absent"
  fi
done
