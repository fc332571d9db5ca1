"""The operating-system boundary of an end-to-end run, built inside a private mount namespace.

Nothing here is seen outside the namespace, and all of it goes when the namespace's last process
ends: a private /dev (with its own pseudo-terminal instance and /dev/shm, so the JACK server is
private too), a fake sysfs tree mounted over /sys/class/tty and /sys/dev/block in which the
simulated synth adds its serial port and its bootloader drive, a JACK server with the dummy
driver and an X server without a screen."""

import os
import shutil
import subprocess

from .processes import HarnessError, wait_for


def run(*argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    if result.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed: {result.stdout.decode(errors='replace')}")


def private_dev(scratch):
    """Replaces /dev by a small tmpfs with the usual character devices, a new devpts instance
    and an empty /dev/shm. The synth's serial node is added to it later."""
    old = os.path.join(scratch, "host-dev")
    os.makedirs(old, exist_ok=True)
    run("mount", "--rbind", "/dev", old)
    run("mount", "-t", "tmpfs", "-o", "mode=755,size=1m", "e2e-dev", "/dev")
    for name in ("null", "zero", "full", "random", "urandom", "tty"):
        open(os.path.join("/dev", name), "w").close()
        run("mount", "--bind", os.path.join(old, name), os.path.join("/dev", name))
    os.mkdir("/dev/pts")
    run("mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=0620", "e2e-pts", "/dev/pts")
    os.symlink("pts/ptmx", "/dev/ptmx")
    os.mkdir("/dev/shm")
    run("mount", "-t", "tmpfs", "-o", "mode=1777", "e2e-shm", "/dev/shm")
    os.symlink("/proc/self/fd", "/dev/fd")
    for number, name in enumerate(("stdin", "stdout", "stderr")):
        os.symlink(f"/proc/self/fd/{number}", os.path.join("/dev", name))
    run("umount", "-l", old)


def fake_sysfs(root):
    """A tmpfs at root with class/tty and dev/block, mounted over the real ones."""
    os.makedirs(root, exist_ok=True)
    run("mount", "-t", "tmpfs", "-o", "mode=755", "e2e-sys", root)
    for sub, target in (("class/tty", "/sys/class/tty"), ("dev/block", "/sys/dev/block")):
        os.makedirs(os.path.join(root, sub))
        run("mount", "--bind", os.path.join(root, sub), target)


def prepare(work):
    """Builds the boundary; returns the fake sysfs root."""
    if os.environ.get("TESSALOOP_E2E_NAMESPACE") != "1":
        raise HarnessError("the boundary may only be built inside the harness's private namespace")
    sys_root = os.path.join(work, "sys")
    private_dev(work)
    fake_sysfs(sys_root)
    return sys_root


def start_jack(processes, server_name, period):
    """Starts a JACK server with the dummy driver at 48 kHz and `period` frames a cycle.

    On a machine busy with parallel tests, a client's process thread can start its cycle late; a
    server that runs its cycles on regardless skips the clients downstream of it, and MIDI events
    between them are lost. In synchronous mode (-S) each cycle waits for every client, up to the
    client time-out (-t, in ms), which is long so that opens do not fail on a busy machine.
    Each MIDI connection the program opens and closes waits for a few cycles, so a timing run
    takes short ones."""
    env = dict(os.environ, JACK_DEFAULT_SERVER=server_name, JACK_NO_AUDIO_RESERVATION="1")
    jackd = processes.start("jackd", ["jackd", "-n", server_name, "-r", "-S", "-t", "5000", "-d", "dummy",
                                      "-r", "48000", "-p", str(period)], env=env)

    def up():
        if jackd.poll() is not None:
            raise HarnessError(f"jackd ended at start:\n{processes.output('jackd')}")
        probe = subprocess.run(["jack_lsp"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=10)
        return probe.returncode == 0 and b"system:" in probe.stdout

    wait_for("the JACK server", up, 20, interval=0.2)
    return jackd


def start_xvfb(processes):
    """Starts Xvfb on the first free display; returns (process, DISPLAY)."""
    read_end, write_end = os.pipe()
    xvfb = processes.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                                    "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
    os.close(write_end)
    digits = b""
    os.set_blocking(read_end, False)

    def display_number():
        nonlocal digits
        if xvfb.poll() is not None:
            raise HarnessError(f"Xvfb ended at start:\n{processes.output('xvfb')}")
        try:
            digits += os.read(read_end, 64)
        except BlockingIOError:
            pass
        return digits.endswith(b"\n")

    wait_for("the X server", display_number, 20)
    os.close(read_end)
    return xvfb, ":" + digits.decode().strip()


def missing_tools():
    tools = ("unshare", "mount", "jackd", "jack_lsp", "Xvfb", "xdotool", "import", "convert", "dbus-daemon",
             "gdbus", "/usr/libexec/at-spi-bus-launcher")
    return [tool for tool in tools if shutil.which(tool) is None]


def with_modem_control_shim(env, shim):
    """`env` for a process that sees the synth's serial port: with the modem-control shim
    preloaded. A sanitizer build's run-time insists on coming first in a process and would
    refuse the shim in front of it, so it is told not to check."""
    env = dict(env, LD_PRELOAD=shim)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return env
