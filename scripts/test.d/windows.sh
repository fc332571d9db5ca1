#!/usr/bin/env bash
# The Windows code paths: builds the Windows tests (tests/windows/) with mingw-w64, compiling the
# serial facility's Windows branches on the way, and runs them under Wine in a fresh prefix,
# against Wine's own drive manager, serial driver and shell, then checks from the Linux side what
# they wrote. The prefix (about 700 MB) lives in a temporary folder
# that is removed afterwards, whatever the outcome.
# Usage: scripts/test.d/windows.sh      (from anywhere; builds in ./build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

jobs=$(nproc)
cmake -S tests/windows -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
cmake --build build-windows -j "$jobs"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaloop-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no .NET or HTML engine installers in the prefix
export WINE="$wine" TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
wine_log="$work/wine.log" # Wine's own output: a file, since its helpers hold pipes open

pty_helper=
cleanup() {
  status=$?
  if [ -n "$pty_helper" ]; then kill "$pty_helper" 2>/dev/null || true; fi
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

run_wine() { "$wine" "$@" </dev/null >>"$wine_log" 2>&1; }

echo "Making a Wine prefix in $WINEPREFIX"
run_wine wineboot --init || { cat "$wine_log"; exit 1; }

# The drives and the COM port of tests/windows/wine_fixture.h. A drive letter is a link in dosdevices; it is
# removable when HKLM\Software\Wine\Drives names it "floppy". Wine reads both when its server
# starts, so the server is stopped after the change and the tests start a new one.
rp2_info=$'UF2 Bootloader v3.0\r\nModel: Raspberry Pi RP2\r\nBoard-ID: RPI-RP2\r\n'
other_info=$'UF2 Bootloader v1.1.3\r\nModel: Other Board\r\nBoard-ID: SAMD21G18A-Other-v0\r\n'
drives="$work/drives"
mkdir -p "$drives"/{e,f,g,h}
printf '%s' "$other_info" >"$drives/f/INFO_UF2.TXT"
printf '%s' "$rp2_info" >"$drives/g/INFO_UF2.TXT"
printf '%s' "$rp2_info" >"$drives/h/INFO_UF2.TXT"
printf '%s' "$rp2_info" >"$WINEPREFIX/drive_c/INFO_UF2.TXT"
# What a drive holds is outside input: E:'s info file is a device that never ends. Wine follows
# the link, so this is the plain-file check's case, not the link's.
ln -s /dev/zero "$drives/e/INFO_UF2.TXT"
for letter in e f g h; do
  ln -s "$drives/$letter" "$WINEPREFIX/dosdevices/$letter:"
  run_wine reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /t REG_SZ /d floppy /f
done

# COM5: a pseudo-terminal whose far end (tests/windows/pty_port.py) reads only when the serial
# write tests ask it to. A COM port is a link in dosdevices like a drive letter; Wine takes any
# terminal device there for a serial port.
mkdir -p "$work/pty"
python3 tests/windows/pty_port.py "$work/pty" &
pty_helper=$!
for _ in $(seq 100); do [ -e "$work/pty/name" ] && break; sleep 0.1; done
[ -e "$work/pty/name" ] || { echo "pty_port.py made no pseudo-terminal" >&2; exit 1; }
ln -s "$(cat "$work/pty/name")" "$WINEPREFIX/dosdevices/com5"
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true

# The image to write: odd-sized, different in every run.
head -c 1048579 /dev/urandom >"$work/image.bin"
TESSALOOP_WINE_FIXTURE="Z:${work//\//\\}"
export TESSALOOP_WINE_FIXTURE

# One server for the whole run, so that every test program starts at once.
"$wineserver" -p >>"$wine_log" 2>&1
ctest --test-dir build-windows --output-on-failure -j "$jobs"

# What the tests wrote, seen from the Linux side.
echo "Checking the written files from the Linux side"
cmp "$work/image.bin" "$drives/g/firmware.uf2"
for other in "$drives/e" "$drives/f" "$drives/h" "$WINEPREFIX/drive_c"; do
  if [ -e "$other/firmware.uf2" ]; then
    echo "firmware.uf2 was also written to $other" >&2
    exit 1
  fi
done
log_files=("$WINEPREFIX"/drive_c/users/*/AppData/Local/Windlemoor/"Tamberly 6 Firmware Update.log")
expected_log=$'INFO [tessaloop] Firmware version V1.6.1\nDEBUG [drelko_core::firmware_update] Checking drive G:\\\n'
cmp <(printf '%s' "$expected_log") "${log_files[0]}"
echo "Windows tests passed"
