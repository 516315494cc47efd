#!/usr/bin/env bash
# Builds the libFuzzer target of the certificate reader with clang (-fsanitize=fuzzer,address,
# undefined) and seeds a corpus with the checked-in seeds of corpus/ and a fresh DER and PEM
# certificate made by openssl.
# usage: platform/com/fuzz/build.sh [OUTDIR]     (default: <repo>/build-fuzz-cert)
# then: OUTDIR/cert_reader_fuzzer -seed=1 -runs=100000 OUTDIR/work OUTDIR/corpus
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
out=${1:-$repo/build-fuzz-cert}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "build.sh: $cxx not found (Debian package clang)" >&2; exit 1; }
mkdir -p "$out/corpus" "$out/work"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$repo" \
  "$repo/platform/com/cert_reader.cpp" "$here/cert_reader_fuzzer.cpp" -o "$out/cert_reader_fuzzer" -lcrypto
cp "$here"/corpus/* "$out/corpus/"
if command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=seed -days 1 -out "$out/corpus/seed.pem" 2>/dev/null
  openssl x509 -in "$out/corpus/seed.pem" -outform DER -out "$out/corpus/seed.der"
fi
echo "built $out/cert_reader_fuzzer"
