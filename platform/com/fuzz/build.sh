#!/usr/bin/env bash
# Builds the libFuzzer target of the certificate reader in the fuzz tree (scripts/fuzz-build.sh:
# clang, libclang-rt-14-dev) and seeds its corpus with the committed seeds of corpus/ and a fresh
# DER and PEM certificate made by openssl.
# usage: platform/com/fuzz/build.sh [OUTDIR]     (default: <repo>/build-fuzz)
# then: OUTDIR/tree/bin/cert_reader_fuzzer -seed=1 -runs=100000 OUTDIR/cert_reader/work OUTDIR/cert_reader/corpus
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$repo/build-fuzz}
bash "$repo/scripts/fuzz-build.sh" "$out" cert_reader
mkdir -p "$out/cert_reader/work"
if command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=seed -days 1 \
    -out "$out/cert_reader/corpus/seed.pem" 2>/dev/null
  openssl x509 -in "$out/cert_reader/corpus/seed.pem" -outform DER -out "$out/cert_reader/corpus/seed.der"
fi
