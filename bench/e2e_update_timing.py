#!/usr/bin/env python3
"""Times one whole update of the simulated synth by the unmodified program (the end-to-end
success road) and explains where the time goes.

Usage, as root, after a build:  python3 bench/e2e_update_timing.py [BUILD_DIR] [RUNS] [--before OTHER_BUILD_DIR]
(with --before, both builds are measured in the same go, their runs taking turns)

Reports, per run and as the median of the RUNS runs (default 3) that succeeded, with the count of
failed runs (a failed run's reason and artefacts are printed, and it is left out of the figures):
- the total update time, from the click on Start to the record "Restoring USB MIDI";
- the part the fixed waits explain: the 1 s pauses after each fruitless drive scan and each
  failed connection attempt, and the serial drains (each at least one port time-out, 1 s: one
  when the serial connection opens, one at the start of each voice board update);
- the rest (the time above the fixed waits), and that divided by the acknowledged exchanges of
  the three protocols (host time per exchange);
- the processor time (user + system) that the program used from Start to that record;
- the time of one MIDI open during the update (the median of its opens that reached the output):
  from the record "Opening MIDI input" to the program's next record after "Opening MIDI output",
  as a watcher of the log file sees them, every millisecond;
- the longest stall of the window's event loop during the update, timed from outside by asking
  the window for its accessible role every 10 ms over the accessibility bus (the toolkit answers
  on its UI thread);
- the time from the program's start to its first painted window;
- the program's peak resident memory (VmHWM), and, sampled every 50 ms from Start to the end of
  the update, the most shared memory resident in it (RssShmem: the segments that the JACK server
  shares with the program's MIDI client) and the most of its own (RssAnon + RssFile);
- the log file's line count and size at the end of the update."""

import argparse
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
    os.makedirs(work, exist_ok=True)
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
        output = result.stdout.decode(errors="replace")
        reason = next((line for line in output.splitlines() if line.startswith("FAILED")), output[-2000:])
        print(f"the success road failed ({os.path.join(work, f'run{index}')}): {reason}", flush=True)
        return None
    with open(report) as file:
        return json.load(file)


def measure(build, work, index, total_exchanges):
    """The figures of one run, or None when the run failed (it is counted and reported)."""
    measured = one_run(build, work, index)
    if measured is None:
        return None
    waits = explained_waits(measured["log_lines"])
    rest = measured["update_s"] - waits["seconds"]
    memory = measured["memory_kib"]
    return {
        "update_s": measured["update_s"],
        "explained_by_waits_s": waits["seconds"],
        "waits": waits,
        "above_waits_s": rest,
        "host_ms_per_exchange": 1000 * rest / total_exchanges,
        "update_cpu_s": measured["update_cpu_s"],
        "midi_open_ms": statistics.median(measured["midi_open_ms"]) if measured["midi_open_ms"] else math.nan,
        "midi_opens": len(measured["midi_open_ms"]),
        "longest_event_loop_stall_ms": measured["event_loop"]["max_ms"],
        "event_loop_p99_ms": measured["event_loop"]["p99_ms"],
        "event_loop_requests": measured["event_loop"]["requests"],
        "first_paint_ms": measured["first_paint_ms"],
        "peak_rss_mib": memory["peak"] / 1024,
        "shared_rss_mib": memory["shared_peak"] / 1024,
        "own_peak_rss_mib": memory["own_peak"] / 1024,
        "log_lines": len(measured["log_lines"]),
        "log_bytes": measured["log_bytes"],
    }


FIGURES = [
    ("total update time", "update_s", "{:.2f} s"),
    ("explained by fixed waits", "explained_by_waits_s", "{:.2f} s"),
    ("time above the fixed waits", "above_waits_s", "{:.2f} s"),
    ("host time per exchange", "host_ms_per_exchange", "{:.3f} ms"),
    ("processor time (user + system)", "update_cpu_s", "{:.2f} s"),
    ("one MIDI open (median)", "midi_open_ms", "{:.0f} ms"),
    ("longest event-loop stall", "longest_event_loop_stall_ms", "{:.1f} ms"),
    ("event-loop 99th percentile", "event_loop_p99_ms", "{:.1f} ms"),
    ("start to first painted window", "first_paint_ms", "{:.1f} ms"),
    ("peak resident memory", "peak_rss_mib", "{:.1f} MiB"),
    ("  most shared memory resident", "shared_rss_mib", "{:.1f} MiB"),
    ("  most of the program's own", "own_peak_rss_mib", "{:.1f} MiB"),
    ("log lines", "log_lines", "{:.0f}"),
    ("log size", "log_bytes", "{:.0f} bytes"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("runs", nargs="?", type=int, default=3)
    parser.add_argument("--before", help="another build folder to measure in the same go, its runs "
                        "taking turns with the first's (for a before/after comparison)")
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root, like the end-to-end tests (a private mount namespace)")
    builds = {"after" if arguments.before else "build": os.path.abspath(arguments.build)}
    if arguments.before:
        builds = {"before": os.path.abspath(arguments.before), **builds}
    rows = {name: [] for name in builds}
    failed = {name: 0 for name in builds}
    with tempfile.TemporaryDirectory(prefix="tessaloop-bench-") as work:
        for index in range(arguments.runs):
            for name, build in builds.items():
                total_exchanges = exchanges(os.path.join(build, "tessaloop", "firmware"))
                row = measure(build, os.path.join(work, name), index, total_exchanges)
                if row is None:
                    failed[name] += 1
                    continue
                rows[name].append(row)
                print(json.dumps({"build": name, **row}), flush=True)
    if not all(rows.values()):
        sys.exit(f"no run of a build succeeded: {failed}")

    def median(name, key):
        return statistics.median(row[key] for row in rows[name])

    def spread(name, key, form):
        values = [row[key] for row in rows[name]]
        return f"{form.format(median(name, key))} ({form.format(min(values)).split()[0]}-{form.format(max(values)).split()[0]})"

    print(f"\nmedian (min-max) of the runs that succeeded; "
          f"{exchanges(os.path.join(builds[next(iter(builds))], 'tessaloop', 'firmware'))} acknowledged exchanges per update")
    print(f"  {'':32}" + "".join(f"{name:>32}" for name in builds))
    for label, key, form in FIGURES:
        print(f"  {label:32}" + "".join(f"{spread(name, key, form):>32}" for name in builds))
    for name in builds:
        print(f"  runs of {name}: {len(rows[name])} succeeded, {failed[name]} failed")
        print(f"  fixed waits ({name}): {rows[name][0]['waits']}")


if __name__ == "__main__":
    main()
