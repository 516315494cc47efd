#!/usr/bin/env bash
# Builds the libFuzzer targets of the MP3 tag editor and of the metadata editor with clang
# (-fsanitize=fuzzer,address,undefined): their sources compiled here, TagLib and the foundation
# and platform libraries of a CMake build tree linked; and seeds a corpus of small MP3 and WMA
# files made by ffmpeg.
# usage: library/fuzz/build.sh [BUILD_DIR] [OUTDIR]
#   BUILD_DIR  default: <repo>/build (must have built lumetra.shared and lumetra.platform)
#   OUTDIR     default: <repo>/build-fuzz-tags
# then, deterministic runs over the seeds (new inputs go to the first folder):
#   OUTDIR/mp3editor_fuzzer -seed=1 -runs=100000 OUTDIR/work-mp3 OUTDIR/corpus
#   OUTDIR/wmeditor_fuzzer -seed=1 -runs=100000 OUTDIR/work-wm OUTDIR/corpus
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build}
out=${2:-$repo/build-fuzz-tags}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "build.sh: ffmpeg not found (Debian package ffmpeg)" >&2; exit 1; }
build=$(cd "$build" && pwd)
[ -f "$build/bin/liblumetra.shared.so" ] || { echo "build.sh: no $build/bin/liblumetra.shared.so (build lumetra.shared first)" >&2; exit 1; }

mkdir -p "$out/corpus" "$out/work-mp3" "$out/work-wm"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$repo" -I"$repo/platform/include" $(pkg-config --cflags taglib))
libs=(-L"$build/bin" -Wl,-rpath,"$build/bin" -llumetra.shared -llumetra.platform $(pkg-config --libs taglib))

# The metadata editor and the text codec it uses are hidden inside the platform library; the
# targets carry their own instrumented copies.
"$cxx" "${flags[@]}" -DLUMETRA_PLATFORM_BUILD -c "$repo/platform/media/metadata_editor.cpp" -o "$out/metadata_editor.o"
"$cxx" "${flags[@]}" -DLUMETRA_PLATFORM_BUILD -c "$repo/platform/core/text.cpp" -o "$out/text.o"
"$cxx" "${flags[@]}" -c "$repo/library/Mp3TagEditor.cpp" -o "$out/Mp3TagEditor.o"
"$cxx" "${flags[@]}" -c "$repo/library/AacTagEditor.cpp" -o "$out/AacTagEditor.o"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/mp3editor_fuzzer.cpp" "$out/Mp3TagEditor.o" "$out/AacTagEditor.o" \
  "$out/metadata_editor.o" "$out/text.o" "${libs[@]}" -o "$out/mp3editor_fuzzer"
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$here/wmeditor_fuzzer.cpp" "$out/metadata_editor.o" "$out/text.o" \
  "${libs[@]}" -o "$out/wmeditor_fuzzer"
echo "built $out/mp3editor_fuzzer and $out/wmeditor_fuzzer"

tone() { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=duration=0.2 -ac 2 "$@"; }
tone -c:a libmp3lame -b:a 64k -id3v2_version 3 -metadata title='Ça va' -metadata artist=A -metadata TOPE=B "$out/corpus/v23.mp3"
tone -c:a libmp3lame -b:a 64k -write_id3v1 1 -metadata title='日本' -metadata TLEN=200 "$out/corpus/v24v1.mp3"
tone -c:a libmp3lame -q:a 5 -ar 22050 "$out/corpus/vbr22k.mp3"
tone -c:a wmav2 -b:a 64k -metadata title=T -metadata album_artist=AA -metadata track=3 "$out/corpus/tags.wma"
echo "seeded $(ls "$out/corpus" | wc -l) files into $out/corpus"
