"""The simulated synth process and its events file."""

import os
import re

from .processes import HarnessError, wait_for

JACK_SERVER = "tessaloop-e2e"
SERIAL_PORT = "/dev/ttyACM0"
SERIAL_NUMBER = "E2E000000001"


class Synth:
    def __init__(self, processes, binary, sys_root, work, options=()):
        self.out_dir = os.path.join(work, "synth")
        self.events_path = os.path.join(self.out_dir, "events.log")
        os.makedirs(self.out_dir, exist_ok=True)
        argv = [binary, "--jack-server", JACK_SERVER, "--sys-root", sys_root,
                "--drive", os.path.join(work, "media", "RPI-RP2"), "--out", self.out_dir, *options]
        self.processes = processes
        self.process = processes.start("synth", argv)
        self.wait_event(r"ready$", 20)

    def events(self):
        try:
            with open(self.events_path, encoding="utf-8", errors="replace") as file:
                return [line.rstrip("\n").split(" ", 1)[1] for line in file if " " in line]
        except FileNotFoundError:
            return []

    def wait_event(self, pattern, timeout):
        expression = re.compile(pattern)

        def seen():
            if self.process.poll() is not None:
                raise HarnessError(f"the simulated synth ended (exit {self.process.returncode}):\n"
                                   f"{self.processes.output('synth')}\n{self.events()}")
            for event in self.events():
                if event.startswith("error "):
                    raise HarnessError(f"the simulated synth failed: {event}")
                if expression.search(event):
                    return event
            return None

        return wait_for(f"the synth event /{pattern}/", seen, timeout)

    def stop(self):
        """Ends the synth, which saves the flashes as they stand."""
        code = self.processes.stop(self.process, timeout=10)
        if code != 0:
            raise HarnessError(f"the simulated synth ended with {code}:\n{self.processes.output('synth')}")

    def file(self, name):
        with open(os.path.join(self.out_dir, name), "rb") as file:
            return file.read()
