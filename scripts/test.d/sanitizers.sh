#!/usr/bin/env bash
# The tests again under sanitizers:
# - every test, the end-to-end runs included, built with AddressSanitizer and
#   UndefinedBehaviorSanitizer (build-asan);
# - the tests of the program's threads (posting to the UI thread, the version check and its MIDI
#   callback, the update worker and its progress reports, the MIDI facility's threads on a JACK
#   server, the thread that waits for the web-page opener) built with ThreadSanitizer
#   (build-tsan).
# Any finding fails the run. Suppressions are only for libraries, each with its reason, in
# scripts/test.d/lsan.supp and scripts/test.d/tsan.supp.
# Usage: bash scripts/test.d/sanitizers.sh [asan|tsan]   (both when no argument is given)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc)
which=${1:-all}

configure() { # folder, sanitizer
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALOOP_SANITIZE="$2" \
    -DTESSALOOP_BUILD_BENCH=OFF
}

if [ "$which" = all ] || [ "$which" = asan ]; then
  # strict_string_checks stays off: strndup() on a bounded, unterminated buffer (as libxkbcommon
  # does with X atom names) is legal, and the strict check reports it.
  export ASAN_OPTIONS="detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/test.d/lsan.supp:print_suppressions=0"
  configure build-asan address
  cmake --build build-asan -j "$jobs"
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  # The test programs whose code runs on more than one thread, and the tests in them to run.
  tsan_targets=(worker_tests app_tests app_link_tests engine_midi_jack_tests)
  tsan_tests='^(Posting|LogFile|ButtonHandlers|LinkButtons|VersionCheck|VersionReply|UpdateWorker|WindowRoads|ProgressReports|MidiOverJack)\.'
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/test.d/tsan.supp"
  configure build-tsan thread
  cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$tsan_tests"
fi
