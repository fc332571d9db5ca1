#!/usr/bin/env python3
"""The far end of the Windows tests' COM5: a pseudo-terminal that nobody reads until asked.

Usage: pty_port.py FOLDER

Writes the path of the pseudo-terminal's port side to FOLDER/name (scripts/test.d/windows.sh
links the prefix's COM5 to it), then waits for requests from the test, which runs under Wine and
sees FOLDER through drive Z:. A request is the file FOLDER/drain holding a byte count: the
helper then reads what the port sent, until it has that many bytes and nothing more comes for a
short while (or until a deadline), and answers with everything it read in FOLDER/received.
Between requests nothing is read, so the port's writes stall once the pseudo-terminal is full.
Ends when its parent does.
"""
import os
import select
import sys
import time
import tty

ENOUGH_DEADLINE_S = 10.0  # for the bytes asked for; fewer are answered after it
QUIET_S = 0.2  # then more is read until nothing comes for this long


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def read_sent(master, wanted):
    received = bytearray()
    deadline = time.monotonic() + ENOUGH_DEADLINE_S
    while True:
        wait = max(deadline - time.monotonic(), 0) if len(received) < wanted else QUIET_S
        ready, _, _ = select.select([master], [], [], wait)
        if not ready:
            return bytes(received)
        received += os.read(master, 65536)


def main():
    folder = sys.argv[1]
    parent = os.getppid()
    master, port = os.openpty()
    tty.setraw(port)  # no echo, no line editing, no output processing: bytes pass as they are
    write_atomically(os.path.join(folder, "name"), os.ttyname(port).encode())
    request = os.path.join(folder, "drain")
    while os.getppid() == parent:
        try:
            with open(request, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            time.sleep(0.01)
            continue
        os.unlink(request)
        write_atomically(os.path.join(folder, "received"), read_sent(master, int(text)))


if __name__ == "__main__":
    main()
