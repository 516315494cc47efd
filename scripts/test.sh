#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, ending with CTest's summary.
# A second, sanitizer build runs the tests that guard memory safety (command queues, threads,
# the decoder's damaged-input test, the conversations between processes: forwarding, windows
# of other processes, child processes) under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
jobs=$(nproc)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_SANITIZE=ON -DLUMETRA_BENCH=OFF
cmake --build build-asan -j "$jobs" --target lumetra.shared.tests lumetra.dedududiziz.verify.tests \
  lumetra.platform.tests lumetra.jukebox.tests lumetra.data
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600 \
  -R 'CmdTest|ThreadTest|AacRobustnessTest|RemoteWindowTest|ProcessTest|InstanceTest|ForwardTest|DdePeerTest')

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs" --timeout 600
