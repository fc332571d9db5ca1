"""Child processes with deadlines: every wait is bounded, every process is ended at the end."""

import os
import signal
import subprocess
import time


class HarnessError(Exception):
    """A step of the harness failed; the message says which and why."""


def wait_for(what, condition, timeout, interval=0.05):
    """Calls condition() until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Processes:
    """Starts processes with their output in files and ends all of them in reverse order."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.started = []

    def start(self, name, argv, env=None, pass_fds=()):
        out = open(os.path.join(self.log_dir, f"{name}.out"), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=env, pass_fds=pass_fds, start_new_session=True)
        process.harness_name = name
        self.started.append(process)
        out.close()
        return process

    def output(self, name):
        path = os.path.join(self.log_dir, f"{name}.out")
        with open(path, "rb") as file:
            return file.read().decode("utf-8", "replace")

    @staticmethod
    def stop(process, timeout=5.0):
        """SIGTERM, then SIGKILL after timeout seconds; returns the exit code."""
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout)
        return process.returncode

    def stop_all(self):
        for process in reversed(self.started):
            try:
                self.stop(process)
            except (OSError, subprocess.TimeoutExpired):
                pass
