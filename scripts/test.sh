#!/usr/bin/env bash
# Builds tessaloop with its tests and runs them all. Installs what is missing first (as root).
# Usage: scripts/test.sh            (from anywhere; builds in ./build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# Further suites (sanitizer builds, the Windows build under Wine, ...), each a script of its own.
shopt -s nullglob
for suite in scripts/test.d/*.sh; do
  echo "=== ${suite}"
  bash "$suite"
done
