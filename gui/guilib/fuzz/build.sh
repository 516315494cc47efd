#!/usr/bin/env bash
# Builds the skin readers' libFuzzer target with clang (-fsanitize=fuzzer,address,undefined)
# from the reader's sources, apart from the project's CMake build, and seeds a corpus with
# small skins in both forms.
# usage: gui/guilib/fuzz/build.sh [OUTDIR]      (default: <repo>/build-fuzz)
# then:  OUTDIR/skinreader_fuzzer OUTDIR/skin-corpus -max_total_time=300
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
guilib=$(dirname "$here")
repo=$(cd "$guilib/../.." && pwd)
out=${1:-$repo/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }

mkdir -p "$out/skin-obj" "$out/skin-corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$repo" -I"$repo/platform/include")
objects=()
for name in skin/SkinReader skin/GuiNode base/PropBag base/GuiUtil; do
  src="$guilib/$name.cpp"
  obj="$out/skin-obj/$(basename "$name").o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/skinreader_fuzzer.cpp" "${objects[@]}" -lexpat \
  -o "$out/skinreader_fuzzer"
echo "built $out/skinreader_fuzzer"

# Seeds: a skin with a doctype, styles, macros and actions as XML (first byte 0) and the same
# lines as a compiled cache, unscrambled here and scrambled by a tiny helper (first byte 1).
printf '\x00<?xml version="1.0"?><!DOCTYPE APPGUI [<!ENTITY x "y">]><APPGUI name="App">
<STYLE name="s" a="&amp;1"/><BLOB_DEF name="b"><IMAGE file="#f"/></BLOB_DEF>
<WINDOW name="W" width="10"><BLOB name="b" f="a.png"/><ACTION on.event="E" send.to="App"/></WINDOW>
</APPGUI>' >"$out/skin-corpus/skin.xml"
python3 - "$out/skin-corpus/skin.ate" <<'PY'
import sys
text = b"@ATE\n[APPGUI\n.name\n-App\n[WINDOW\n.width\n-10\n]\n]\n@\n"
key, out = 0xA5, bytearray(b"\x01")
for byte in text:
    out.append(byte ^ key)
    key = ((key >> 1) | (key << 7)) & 0xFF
open(sys.argv[1], "wb").write(out)
PY
echo "seeded $(ls "$out/skin-corpus" | wc -l) inputs into $out/skin-corpus"
