#!/bin/sh
# Runs one Windows program under Wine, for CTest (the cross build's emulator).
# Usage: wine-run.sh program.exe [arguments...]
#
# The prefix is the one scripts/test.d/windows.sh made for this run ($WINEPREFIX); without it
# nothing runs, so a stray ctest call never makes or changes a prefix of its own. Wine's
# background processes inherit the program's standard output and error and keep them open
# for seconds after the program has ended, so both go to files, never to CTest's pipes; the
# files are then passed on with the program's \r\n line ends made \n.
set -u
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  echo "wine-run.sh: no Wine prefix; run scripts/test.d/windows.sh" >&2
  exit 2
fi
wine=${WINE:-/usr/lib/wine/wine64}
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 2
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 2
"$wine" "$@" </dev/null >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
rm -f "$out" "$err"
exit "$status"
