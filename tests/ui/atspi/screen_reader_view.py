"""What a screen reader sees of the running program through AT-SPI.

Run inside a D-Bus session with the program started under QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
Finds the program's window, checks its five push buttons and its progress bar, operates the help
button through its accessible action and watches the page change, then presses Exit and leaves
the rest (the program's exit code) to the caller. Exit code 0 when everything holds, 1 otherwise.
"""

import argparse
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

WINDOW_TITLE = "Tamberly 6 Firmware Update"
BUTTONS = ["", "Windlemoor\nWebsite", "Release Notes", "Start", "Exit"]

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def find_window(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.get_process_id() != pid:
                    continue
                for window in app:
                    if window.name == WINDOW_TITLE and window.childCount > 0:
                        return window
            except Exception:  # an application that went away while we looked
                continue
        time.sleep(0.2)
    return None


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def press_key_in_window(key):
    """Types a key into the program's window the way a keyboard user would (xdotool)."""
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", WINDOW_TITLE,
                    "windowfocus", "--sync", "key", key], check=True, timeout=20)


def run_loop_for(seconds):
    """Lets AT-SPI deliver the events queued for our listeners."""
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()

    window = find_window(args.pid, args.timeout)
    check(window is not None, "the program's window is on the AT-SPI desktop")
    if window is None:
        return 1
    check(window.getRole() == pyatspi.ROLE_FRAME, "the window is a frame")

    children = list(window)
    buttons = [c for c in children if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    bars = [c for c in children if c.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    labels = [c for c in children if c.getRole() == pyatspi.ROLE_LABEL]
    check([b.name for b in buttons] == BUTTONS,
          "five push buttons: %r" % [b.name for b in buttons])
    check(len(bars) == 1, "one progress bar")
    check(len(labels) == 10, "ten texts (%d)" % len(labels))
    if len(buttons) != len(BUTTONS) or len(bars) != 1:
        return 1
    help_button, website, _, start, exit_button = buttons

    for button in buttons:
        action = button.queryAction()
        check(action.nActions == 1 and action.getName(0) == "Press",
              "%r can be pressed" % button.name)
    value = bars[0].queryValue()
    check(value.minimumValue == 0 and value.maximumValue == 1, "progress bar runs from 0 to 1")

    # The help button's action opens and closes help, whatever the page shows.
    events = []
    listener = lambda e: events.append((e.type, e.detail1, e.source.name))
    pyatspi.Registry.registerEventListener(listener, "object:state-changed")
    check(not showing(website), "help closed: the website button is not showing")
    help_button.queryAction().doAction(0)
    check(showing(website), "after pressing help: the website button is showing")
    check(not showing(start), "after pressing help: Start is not showing")
    run_loop_for(1.0)
    check(any(e[2] == "Windlemoor\nWebsite" for e in events),
          "a state change of the website button was announced")
    help_button.queryAction().doAction(0)
    check(not showing(website), "after pressing help again: the website button is hidden")
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed")

    frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(frame.width == 400 and frame.height == 300, "the window is 400 x 300 on the screen")
    for button in (start, exit_button):
        box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check(box.width > 0 and box.height > 0 and frame.x <= box.x
              and box.x + box.width <= frame.x + frame.width and frame.y <= box.y
              and box.y + box.height <= frame.y + frame.height,
              "%r has its place inside the window" % button.name)

    # Keyboard focus: once the main page is up, Tab moves focus to the first button, and the
    # screen reader is told which one.
    check(wait_until(lambda: showing(start), 20), "the main page comes up (version check done)")
    events.clear()
    pyatspi.Registry.registerEventListener(listener, "object:state-changed:focused")
    press_key_in_window("Tab")
    run_loop_for(1.0)
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:focused")
    focused = [b.name for b in buttons if b.getState().contains(pyatspi.STATE_FOCUSED)]
    check(len(focused) == 1, "one button has keyboard focus: %r" % focused)
    check(any(e[0].startswith("object:state-changed:focused") and e[1] == 1 and [e[2]] == focused
              for e in events), "the focus change was announced: %r" % events)

    # Exit through its action; the caller checks that the program ends with code 0.
    try:
        exit_button.queryAction().doAction(0)
    except Exception:
        pass  # the program may end before it answers
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
