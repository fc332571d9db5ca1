#!/usr/bin/env python3
"""One end-to-end run ("road") of tessaloop against the simulated synth.

Run by CTest. Needs root: it re-runs itself inside private mount and PID namespaces, where it
builds the simulated synth's operating-system boundary; when the run ends, the namespaces go
and every process and mount with them. Without root it reports the run skipped (exit 77).
Artefacts of each run (logs, screenshots, flash images) stay in --work/<road>/."""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import boundary, program, roads  # noqa: E402
from harness.processes import HarnessError  # noqa: E402

SKIP = 77


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--road", required=True, choices=sorted(roads.ROADS))
    parser.add_argument("--synth", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--list-ports", required=True)
    parser.add_argument("--window-probe", required=True)
    parser.add_argument("--event-loop-probe", required=True)
    parser.add_argument("--tessaloop")
    parser.add_argument("--images", help="folder of the carried images (the build's firmware folder)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--jack-period", type=int, default=2048,
                        help="frames per JACK cycle (default 2048: safe on a busy machine)")
    parser.add_argument("--report", help="file to write the run's measurements to (JSON); the success "
                        "road then also times the window from outside")
    return parser.parse_args()


def print_tails(work, lines=60):
    """The ends of the run's logs, for a failure seen only in CI's output."""
    for name in (os.path.join("home", program.LOG_PATH),
                 os.path.join("synth", "events.log"), os.path.join("logs", "tessaloop.out"),
                 os.path.join("logs", "synth.out"), os.path.join("logs", "jackd.out")):
        try:
            with open(os.path.join(work, name), encoding="utf-8", errors="replace") as file:
                # The serial library's call-by-call trace would crowd out the records that tell.
                tail = [line for line in file.read().splitlines()
                        if not line.startswith("TRACE [libserialport]")][-lines:]
        except FileNotFoundError:
            continue
        if tail:
            print(f"--- the end of {name}:\n" + "\n".join(tail))


def main():
    arguments = parse_arguments()
    if os.geteuid() != 0:
        print(f"SKIPPED: the end-to-end road '{arguments.road}' needs root (a private mount namespace "
              "to simulate the synth's serial port and drive); run the tests as root, as CI does.")
        return SKIP
    missing = boundary.missing_tools()
    if missing:
        print(f"FAILED: tools missing for the end-to-end run: {', '.join(missing)} "
              "(scripts/install-deps.sh installs them)")
        return 1

    if os.environ.get("TESSALOOP_E2E_NAMESPACE") != "1":
        env = dict(os.environ, TESSALOOP_E2E_NAMESPACE="1")
        command = ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                   "--propagation", "private", sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
        os.execvpe("unshare", command, env)

    work = os.path.join(os.path.abspath(arguments.work), arguments.road)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        roads.ROADS[arguments.road](arguments, work)
    except HarnessError as error:
        print(f"FAILED: {error}\nartefacts in {work}")
        print_tails(work)
        return 1
    print(f"PASSED: road '{arguments.road}'; artefacts in {work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
