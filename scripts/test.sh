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
if ! ctest --test-dir build --output-on-failure -j "$jobs"; then
  # The MIDI tests against a JACK server depend on its process cycles on a busy machine and
  # have been seen to fail now and then (once a crash inside one, not seen again in many runs).
  # When they are all that failed, they alone run once more; any other failure stands.
  failed=$(sed -n 's/^[0-9]*:\(.*\)$/\1/p' build/Testing/Temporary/LastTestsFailed.log)
  if [ -z "$failed" ] || grep -qv '^MidiOverJack\.' <<<"$failed"; then
    exit 1
  fi
  echo "=== only JACK tests failed; running them once more:"
  echo "$failed"
  ctest --test-dir build --output-on-failure --rerun-failed
fi

# Further suites (sanitizer builds, the Windows build under Wine, ...), each a script of its own.
shopt -s nullglob
for suite in scripts/test.d/*.sh; do
  echo "=== ${suite}"
  bash "$suite"
done
