#!/usr/bin/env bash
# Lists every C or C++ file of the tree that drifts from .clang-format; fails when there is one.
# Fix with: git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
# clang-format fails on a drifting file; the file names come from its messages.
report=$(git ls-files -z '*.cpp' '*.h' '*.c' '*.cc' '*.hpp' |
  xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 || true)
drift=$(echo "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if [ -n "$drift" ]; then
  echo "These files drift from .clang-format (run clang-format -i on them):" >&2
  echo "$drift" | sed 's/^/  /' >&2
  exit 1
fi
