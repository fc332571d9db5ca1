"""The roads: what each end-to-end run does and checks."""

import os
import re
import subprocess

from . import boundary
from .processes import HarnessError, Processes
from .synth import SERIAL_NUMBER, SERIAL_PORT, Synth


class Run:
    """One run's boundary and processes; ends them all on leaving the with-block."""

    def __init__(self, arguments, work):
        self.arguments = arguments
        self.work = work
        self.logs = os.path.join(work, "logs")
        os.makedirs(self.logs)
        self.processes = Processes(self.logs)

    def __enter__(self):
        self.sys_root = boundary.prepare(self.work)
        return self

    def __exit__(self, *exception):
        self.processes.stop_all()
        return False

    def synth(self, *options):
        return Synth(self.processes, self.arguments.synth, self.sys_root, self.work, options)


def expect(condition, message):
    if not condition:
        raise HarnessError(message)


def serial_boundary(arguments, work):
    """The synth's serial port, as libserialport lists and opens it: a USB port with the synth's
    ids and serial number that speaks the voice board's bootloader (sync 7F answered by ACK)."""
    with Run(arguments, work) as run:
        run.synth("--midi", "off", "--serial-mode", "bootloader")
        env = dict(os.environ, LD_PRELOAD=arguments.shim)
        result = subprocess.run([arguments.list_ports, SERIAL_PORT, "7f"], env=env, timeout=30,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = result.stdout.decode(errors="replace")
        print(output)
        expect(result.returncode == 0, f"list_serial_ports failed:\n{output}")
        expected = f"port {SERIAL_PORT} usb=1 vid=2e8a pid=1088 serial={SERIAL_NUMBER}"
        expect(output.splitlines()[0] == expected, f"expected only '{expected}' as the port list")
        expect("answer 79" in output, "the bootloader did not acknowledge the sync byte")


ROADS = {
    "serial-boundary": serial_boundary,
}
