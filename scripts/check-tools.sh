#!/usr/bin/env bash
# Stops the test command at once, naming what is missing, when a program the tests or the test
# command start is not on this machine, instead of a test failing or skipping deep in the run.
# scripts/setup-debian.sh installs them all. The list below, one line a program: the program as
# it is started (a bare name is looked up in PATH) and what starts it.
set -euo pipefail
missing=0
while read -r tool why; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing: $tool, for $why" >&2
    missing=1
  fi
done <<'LIST'
clang-format   the format check of the test command
/usr/bin/Xvfb  the X11 tests, each on a display server of its own
ffmpeg         the tests that make audio files, and the AAC tests' streams and reference decodes
faad           the AAC comparison tests' reference decodes
sox            the library tests' WAV tone of another encoder than ffmpeg
unzip          the tests that read the archives the program writes
openssl        the HTTPS tests' loopback certificate
/usr/bin/openbox  the X11 tests of the program under a window manager
/usr/bin/trayer   the tray program's test in a real system tray
/usr/bin/dbus-daemon  the tray's tests on a session bus of their own
umockdev-wrapper  the tests of plug events (players, USB devices, the service hearing them) on a mocked USB bus
/usr/bin/xdg-mime  the tests of the desktop's file associations, against the layer's own reading
update-desktop-database  the layer's refresh of the user's desktop database, and the install test
desktop-file-validate  the install test's check of the menu entries
appstreamcli   the install test's check of the AppStream metainfo
/usr/bin/groff  the install test's check of the manual page
/usr/bin/readelf  the install test's check of the installed programs' library path
systemd-analyze  the install test's check of the portable-device service's user unit
/usr/bin/man    the same check: systemd-analyze finds the unit's manual page with it
LIST
if ((missing)); then
  echo "The tests need the programs above: scripts/setup-debian.sh installs their packages (run it as root)." >&2
  exit 1
fi
