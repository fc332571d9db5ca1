#!/usr/bin/env bash
# Runs the program under Xvfb in a private D-Bus session with Qt's AT-SPI export on, and checks
# through AT-SPI what a screen reader sees and can do (screen_reader_view.py). Exit code 77 (a
# skip) when the tools are missing.
#   run_screen_reader_check.sh <tessaloop executable>
set -u

program=$1
here=$(cd "$(dirname "$0")" && pwd)

python=""
for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import pyatspi' 2>/dev/null; then python=$candidate; break; fi
done
for tool in Xvfb dbus-run-session xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ -n "$python" ] || { echo "skipped: python3-pyatspi is missing"; exit 77; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: at-spi2-core is missing"; exit 77; }

work=$(mktemp -d)
trap '[ "${keep:-0}" = 1 ] || rm -rf "$work"' EXIT

# Inside the session: a display of our own, the program, the checks.
cat >"$work/session.sh" <<'EOF'
set -u
work=$1 program=$2 python=$3 view=$4
# -noreset: a server that resets when its last client leaves drops a program that connects at
# that moment.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
# The number is complete with its line end.
for _ in $(seq 100); do [ "$(tail -c 1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
# The server answers before the program starts.
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# No JACK server of another test is found.
export JACK_DEFAULT_SERVER="atspi-check-$$"
"$program" >"$work/program.log" 2>&1 &
app=$!
"$python" "$view" --pid "$app"
checks=$?
# Exit was pressed: the program must end by itself, with code 0.
code=timeout
for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then wait "$app"; code=$?; break; fi
    sleep 0.1
done
if [ "$code" = timeout ]; then kill "$app"; wait "$app" 2>/dev/null; fi
echo "program ended with: $code"
kill "$xvfb"; wait "$xvfb" 2>/dev/null
[ "$checks" -eq 0 ] && [ "$code" = 0 ]
EOF

# A home and runtime folder of our own for the session's services (the accessibility bus puts
# its socket there, so parallel runs do not meet) and for the program's log.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash "$work/session.sh" "$work" "$program" "$python" \
    "$here/screen_reader_view.py" 2> >(grep -v 'Failed to set fd limit' >&2)
status=$?
if [ $status -ne 0 ]; then
    echo "--- program output"; cat "$work/program.log" 2>/dev/null
    echo "--- program log"; find "$work/home" -name '*.log' -exec cat {} + 2>/dev/null
fi
exit $status
