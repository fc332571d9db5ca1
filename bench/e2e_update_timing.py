#!/usr/bin/env python3
"""Times one whole update of the simulated synth by the unmodified program (the end-to-end
success road) and explains where the time goes.

Usage, as root, after a build:  python3 bench/e2e_update_timing.py [BUILD_DIR] [RUNS]

Reports, per run and as the median of RUNS runs (default 3):
- the total update time, from the click on Start to the record "Restoring USB MIDI";
- the part the fixed waits explain: the 1 s pauses after each fruitless drive scan and each
  failed connection attempt, and the serial drains (each at least one port time-out, 1 s: one
  when the serial connection opens, one at the start of each voice board update);
- the rest divided by the acknowledged exchanges of the three protocols (host time per exchange);
- the longest stall of the window's event loop during the update, timed from outside by asking
  the window for its accessible role every 10 ms over the accessibility bus (the toolkit answers
  on its UI thread);
- the time from the program's start to its first painted window;
- the program's peak resident memory (VmHWM)."""

import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCK = 256


def image_length(images, name):
    return os.path.getsize(os.path.join(images, f"{name}.bin"))


def exchanges(images):
    """Acknowledged exchanges of one update: each one a host write answered by the device."""
    voice = 0
    for name in ("voice_update_image", "voice_board_image"):
        blocks = math.ceil(image_length(images, name) / BLOCK)
        voice += 3 + 3 * blocks  # sync, erase command, erase list; per block command, address, data
    ui_blocks = sum(math.ceil(image_length(images, name) / BLOCK)
                    for name in ("ui_board_image", "content_bank_image"))
    ui = 1 + 2 + ui_blocks  # first ready byte, one per region header, one per block
    return voice + ui


def count(lines, text):
    return sum(1 for line in lines if text in line)


def explained_waits(lines):
    scans = count(lines, "] Trying to copy USB firmware to mass storage")
    retries = count(lines, "] Error opening MIDI connection: ") + count(lines, "] Error opening serial connection: ")
    drains = count(lines, "] Clearing serial port") + count(lines, "] Starting bootloader")
    pauses = max(0, scans - 1)
    return {"drive_scan_pauses": pauses, "connection_retry_pauses": retries, "serial_drains": drains,
            "seconds": pauses + retries + drains}


def one_run(build, work, index):
    report = os.path.join(work, f"run{index}.json")
    e2e = os.path.join(build, "tests", "e2e")
    command = [sys.executable, os.path.join(ROOT, "tests", "e2e", "run_e2e.py"), "--road", "success",
               "--synth", os.path.join(e2e, "synth_sim"), "--shim", os.path.join(e2e, "libmodem_control_shim.so"),
               "--list-ports", os.path.join(e2e, "list_serial_ports"),
               "--window-probe", os.path.join(e2e, "window_probe"),
               "--event-loop-probe", os.path.join(e2e, "event_loop_probe"),
               "--tessaloop", os.path.join(build, "tessaloop", "tessaloop"),
               "--images", os.path.join(build, "tessaloop", "firmware"),
               "--work", os.path.join(work, f"run{index}"), "--report", report,
               # short JACK cycles (5.3 ms): the MIDI connections' opens and closes wait for cycles
               "--jack-period", "256"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    if result.returncode != 0:
        sys.exit(f"the success road failed:\n{result.stdout.decode(errors='replace')}")
    with open(report) as file:
        return json.load(file)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    if os.geteuid() != 0:
        sys.exit("needs root, like the end-to-end tests (a private mount namespace)")
    total_exchanges = exchanges(os.path.join(build, "tessaloop", "firmware"))
    rows = []
    with tempfile.TemporaryDirectory(prefix="tessaloop-bench-") as work:
        for index in range(runs):
            measured = one_run(build, work, index)
            waits = explained_waits(measured["log_lines"])
            rest = measured["update_s"] - waits["seconds"]
            row = {
                "update_s": measured["update_s"],
                "explained_by_waits_s": waits["seconds"],
                "waits": waits,
                "host_ms_per_exchange": 1000 * rest / total_exchanges,
                "longest_event_loop_stall_ms": measured["event_loop"]["max_ms"],
                "event_loop_p99_ms": measured["event_loop"]["p99_ms"],
                "event_loop_requests": measured["event_loop"]["requests"],
                "first_paint_ms": measured["first_paint_ms"],
                "peak_rss_mib": measured["peak_memory_kib"] / 1024,
            }
            rows.append(row)
            print(json.dumps(row))

    def median(key):
        return statistics.median(row[key] for row in rows)

    print(f"\nmedian of {runs} runs ({total_exchanges} acknowledged exchanges per update):")
    print(f"  total update time            {median('update_s'):8.2f} s")
    print(f"  explained by fixed waits     {median('explained_by_waits_s'):8.2f} s  {rows[0]['waits']}")
    print(f"  host time per exchange       {median('host_ms_per_exchange'):8.3f} ms")
    print(f"  longest event-loop stall     {median('longest_event_loop_stall_ms'):8.1f} ms")
    print(f"  start to first painted window{median('first_paint_ms'):8.1f} ms")
    print(f"  peak resident memory         {median('peak_rss_mib'):8.1f} MiB")


if __name__ == "__main__":
    main()
