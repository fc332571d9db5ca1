"""The program's window as a screen reader sees it, through AT-SPI on the accessibility bus,
read with the gdbus command-line client: the texts it shows and the places and states of its
buttons. The harness's own desktop session (a private D-Bus session bus) reports a screen reader
as running, as a desktop with one does; the program itself is not told anything."""

import os
import re
import subprocess

from .processes import HarnessError, wait_for

STATE_ENABLED = 8
STATE_SHOWING = 25

_STRING = r"'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\""


def _unquote(text):
    body = text[1:-1]
    return re.sub(r"\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)", _unescape, body)


def _unescape(match):
    code = match.group(1)
    if code[0] in "uU" and len(code) > 1:
        return chr(int(code[1:], 16))
    return {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", "'": "'", '"': '"'}.get(code, code)


def start_session_bus(processes, env):
    """A private D-Bus session bus; returns its address. AT-SPI's own bus is started from it on
    demand, with `env` (HOME, XDG_RUNTIME_DIR, DISPLAY) for where to put its socket."""
    read_end, write_end = os.pipe()
    processes.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             f"--print-address={write_end}"], env=env, pass_fds=(write_end,))
    os.close(write_end)
    address = b""
    with os.fdopen(read_end, "rb") as pipe:
        address = pipe.readline()
    if not address.strip():
        raise HarnessError(f"dbus-daemon gave no address:\n{processes.output('dbus')}")
    return address.decode().strip()


class Accessibility:
    def __init__(self, session_address, env):
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=session_address)
        # What a screen reader does when it starts: it says so on the session bus.
        self._gdbus("--address", session_address, "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                    "ScreenReaderEnabled", "<true>")
        reply = self._gdbus("--address", session_address, "--dest", "org.a11y.Bus", "--object-path",
                            "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")
        self.bus = _unquote(re.search(_STRING, reply).group(0))

    def _gdbus(self, *arguments):
        result = subprocess.run(["gdbus", "call", *arguments], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=20)
        if result.returncode != 0:
            raise HarnessError(f"gdbus {' '.join(arguments)}: {result.stderr.decode(errors='replace')}")
        # GVariant text names the type of an array's first element only ("[uint32 5, 7]").
        return re.sub(r"\b(?:objectpath|uint32|int32) ", "", result.stdout.decode("utf-8", errors="replace"))

    def call(self, node, interface_method, *arguments):
        destination, path = node
        return self._gdbus("--address", self.bus, "--dest", destination, "--object-path", path,
                           "--method", interface_method, *arguments)

    def children(self, node):
        reply = self.call(node, "org.a11y.atspi.Accessible.GetChildren")
        return re.findall(r"\('([^']*)', '([^']*)'\)", reply)

    def name(self, node):
        reply = self.call(node, "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name")
        match = re.search(_STRING, reply)
        return _unquote(match.group(0)) if match else ""

    def role(self, node):
        return _unquote(re.search(_STRING, self.call(node, "org.a11y.atspi.Accessible.GetRoleName")).group(0))

    def states(self, node):
        words = [int(word) for word in re.findall(r"\d+", self.call(node, "org.a11y.atspi.Accessible.GetState"))]
        return {bit + 32 * index for index, word in enumerate(words[:2]) for bit in range(32) if word >> bit & 1}

    def extents(self, node):
        """(x, y, width, height) in window coordinates."""
        reply = self.call(node, "org.a11y.atspi.Component.GetExtents", "uint32 1")
        return tuple(int(number) for number in re.findall(r"-?\d+", reply)[:4])

    def find_window(self, title, timeout):
        root = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")

        def found():
            for application in self.children(root):
                try:
                    for window in self.children(application):
                        if self.name(window) == title and self.children(window):
                            return window
                except HarnessError:
                    continue  # an application that went away while we looked
            return None

        return wait_for(f"the window '{title}' on the accessibility bus", found, timeout, interval=0.3)

    def elements(self, window):
        """The window's elements: one dict each with node, role, name, states."""
        return [{"node": node, "role": self.role(node), "name": self.name(node), "states": self.states(node)}
                for node in self.children(window)]


def showing_texts(elements):
    return [element["name"] for element in elements
            if element["role"] == "label" and STATE_SHOWING in element["states"]]


def button(elements, name):
    for element in elements:
        if element["role"] == "push button" and element["name"] == name:
            return element
    raise HarnessError(f"no push button '{name}' among {[e['name'] for e in elements]}")
