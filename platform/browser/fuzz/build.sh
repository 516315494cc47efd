#!/usr/bin/env bash
# Builds the libFuzzer target of the page host with clang (-fsanitize=fuzzer,address,undefined):
# the page host and its nesting bound, the layer's text codec and the script engine (engine.c over
# the sources the CMake build generated with the time-out check on) compiled here, linked against
# Gumbo and the platform
# library of a CMake build tree; and seeds a corpus with a few pages.
# usage: platform/browser/fuzz/build.sh [BUILD_DIR] [OUTDIR]
#   BUILD_DIR  default: <repo>/build (must have built lumetra.platform)
#   OUTDIR     default: <repo>/build-fuzz-page
# then, a deterministic run over the seeds (new inputs go to the first folder):
#   OUTDIR/page_fuzzer -seed=1 -runs=20000 -max_len=4096 OUTDIR/work OUTDIR/corpus
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
out=${2:-$repo/build-fuzz-page}
cxx=${CXX_FUZZ:-clang++}
cc=${CC_FUZZ:-clang}
duk="$build/platform/browser/duktape"
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
[ -f "$build/bin/liblumetra.platform.so" ] || { echo "build.sh: no $build/bin/liblumetra.platform.so (build lumetra.platform first)" >&2; exit 1; }
[ -f "$duk/duk_config.h" ] || { echo "build.sh: no $duk (configure the build first)" >&2; exit 1; }

mkdir -p "$out/corpus" "$out/work"
san=(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
flags=(-std=c++20 "${san[@]}" -I"$repo" -I"$repo/platform/include" -I"$duk")

# the engine offsets null pointers by zero here and there, which is not ours to mend
"$cc" "${san[@]}" -fno-sanitize=pointer-overflow -w -I"$duk" -c "$repo/platform/browser/engine.c" -o "$out/duktape.o"
"$cxx" "${flags[@]}" -c "$repo/platform/browser/page_host.cpp" -o "$out/page_host.o"
"$cxx" "${flags[@]}" -c "$repo/platform/browser/nesting.cpp" -o "$out/nesting.o"
"$cxx" "${flags[@]}" -c "$repo/platform/core/text.cpp" -o "$out/text.o"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/page_fuzzer.cpp" "$out/page_host.o" "$out/nesting.o" "$out/text.o" "$out/duktape.o" \
  -L"$build/bin" -Wl,-rpath,"$build/bin" -llumetra.platform -lgumbo -lm -o "$out/page_fuzzer"
echo "built $out/page_fuzzer"

seed() { printf '%b' "$2" > "$out/corpus/$1"; }
seed plain '<html><body><p>x</p></body></html>'
seed inline '<script>var a = window.external.OnWebPageEvent("<r/>"); function listener(t) { return t + a; }</script>'
seed external '<script src="a.js"></script><script>listener("x")</script>\0function listener(t) { return document.readyState + location.href; }'
seed timers '<script>var id = setTimeout(function () { external.OnWebPageEvent("t"); }, 5); setTimeout("1+1"); clearTimeout(id);</script>'
seed runaway '<script>while (true) {}</script><script>function listener() { return true; }</script>'
seed greedy '<script>var a = []; for (;;) a.push("x".repeat(1000) + a.length);</script><script>function listener() { return a.length; }</script>'
seed nested '<div><div><table><tr><td><script>function listener(x) { throw x; }</script></td></tr></table></div></div>'
echo "seeded $(ls "$out/corpus" | wc -l) pages into $out/corpus"
