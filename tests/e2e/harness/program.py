"""The unmodified tessaloop executable, started the way a user's desktop starts it, and its log."""

import os
import re

from . import boundary
from .processes import HarnessError, wait_for
from .synth import JACK_SERVER

# Where the program keeps its log, under the user's home folder.
LOG_PATH = os.path.join(".local", "state", "Windlemoor", "Tamberly 6 Firmware Update.log")


class Program:
    def __init__(self, processes, arguments, home, runtime, display, session_bus):
        self.log_path = os.path.join(home, LOG_PATH)
        # A desktop session's environment; the JACK server name and the preloaded modem-control
        # shim belong to the simulated machine, not to the program.
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": display,
            "DBUS_SESSION_BUS_ADDRESS": session_bus,
            "QT_QPA_PLATFORM": "xcb",
            "JACK_DEFAULT_SERVER": JACK_SERVER,
            "LANG": "C.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # In a sanitizer build: Exit ends the process at once by design, so everything still alive
        # then would count as leaked (the unit tests look for leaks).
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        env = boundary.with_modem_control_shim(env, arguments.shim)
        self.processes = processes
        self.process = processes.start("tessaloop", [arguments.tessaloop], env=env)

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_record(self, pattern, timeout):
        """Waits for a log line matching `pattern`; a crash-hook record that `pattern` does not
        match ends the wait early (a failed update writes only one)."""
        expression = re.compile(pattern)

        def seen():
            lines = self.log_lines()
            for line in lines:
                if expression.search(line):
                    return line
            if any(PANIC.match(line) for line in lines):
                raise HarnessError(f"the program reported another fatal error while waiting for /{pattern}/")
            if self.process.poll() is not None:
                raise HarnessError(f"tessaloop ended (exit {self.process.returncode}) while waiting for "
                                   f"/{pattern}/:\n{self.processes.output('tessaloop')}")
            return None

        return wait_for(f"the log record /{pattern}/", seen, timeout, interval=0.1)

    def wait_exit(self, timeout):
        def ended():
            return self.process.poll() is not None

        wait_for("tessaloop to end", ended, timeout)
        return self.process.returncode

    def cpu_seconds(self):
        """The processor time (user and system) that the program's threads have used so far."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])  # utime and stime, the 14th and 15th fields
        return ticks / os.sysconf("SC_CLK_TCK")

    def log_size(self):
        return os.path.getsize(self.log_path)

    def memory_kib(self):
        """The program's peak resident memory (VmHWM) and what is resident now, by kind: its own
        anonymous memory, mapped files (its code and libraries) and shared memory (RssShmem: the
        segments that other processes, such as a JACK server, share with it)."""
        wanted = {"VmHWM:": "peak", "RssAnon:": "anonymous", "RssFile:": "files", "RssShmem:": "shared"}
        found = {}
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                key = line.split(maxsplit=1)[0] if line.strip() else ""
                if key in wanted:
                    found[wanted[key]] = int(line.split()[1])
        if "peak" not in found:
            raise HarnessError("no VmHWM in the program's status")
        return found


PANIC = re.compile(r"^ERROR \[[^\]]+\] thread '[^']*' panicked at ")


def panic_record(message):
    """The crash-hook record of a failed update worker with `message`."""
    return rf"^ERROR \[[^\]]+\] thread '<unnamed>' panicked at '{re.escape(message)}': "


def first_missing_in_order(lines, patterns):
    """The first pattern (a regular expression) that matches no line after the previous
    pattern's match, with the index it was looked for from; None when all match in order."""
    position = 0
    for pattern in patterns:
        expression = re.compile(pattern)
        for index in range(position, len(lines)):
            if expression.search(lines[index]):
                position = index + 1
                break
        else:
            return pattern, position
    return None


def check_in_order(lines, expectations):
    """Each expectation (a regular expression) must match a line after the previous match."""
    missing = first_missing_in_order(lines, expectations)
    if missing is not None:
        expectation, position = missing
        context = "\n".join(lines[max(0, position - 5):position + 15])
        raise HarnessError(f"log record /{expectation}/ missing after line {position}; "
                           f"the log around there:\n{context}")


def count(lines, pattern):
    expression = re.compile(pattern)
    return sum(1 for line in lines if expression.search(line))
