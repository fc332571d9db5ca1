"""What a screen reader sees of the running program through AT-SPI.

Run inside a D-Bus session with the program started under QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1,
with no synth attached. Finds the program's window, checks its five push buttons, the help
button's icon and the read-only progress bar, operates the help button through its accessible
action and watches the page change, moves the keyboard focus with Tab and looks at the screen
around each button that takes it, starts an update (which fails without a synth) and listens for
the hidden connecting text meanwhile, then presses Exit and leaves the rest (the program's exit
code) to the caller. Exit code 0 when everything holds, 1 otherwise.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness.window import differs, parse_ppm, region  # noqa: E402

WINDOW_TITLE = "Tamberly 6 Firmware Update"
BUTTONS = ["", "Windlemoor\nWebsite", "Release Notes", "Start", "Exit"]
# The animated text of the connecting page, in each of its phases.
CONNECTING = "Connecting."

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


def action_names(accessible):
    """The actions a screen reader lists for an element (none without an action interface)."""
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def screenshot():
    """The program's window as rows of (r, g, b), as the X server shows it."""
    window_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE],
                               check=True, timeout=20, stdout=subprocess.PIPE).stdout.split()[0]
    with tempfile.NamedTemporaryFile(suffix=".png") as png:
        subprocess.run(["import", "-window", window_id.decode(), png.name], check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ppm = subprocess.run(["convert", png.name, "-depth", "8", "ppm:-"], check=True, timeout=20,
                             stdout=subprocess.PIPE).stdout
    return parse_ppm(ppm)


def around(accessible, frame, pixels, margin=3):
    """The pixels of an element and a few around it, in the window's screenshot."""
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    left, top = max(0, box.x - frame.x - margin), max(0, box.y - frame.y - margin)
    right = min(frame.width, box.x - frame.x + box.width + margin)
    bottom = min(frame.height, box.y - frame.y + box.height + margin)
    return region(pixels, left, top, right, bottom)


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
        check(action_names(button) == ["Press"], "%r can be pressed" % button.name)

    # The progress bar only shows: nothing to press, raise or lower, no value to set.
    bar = bars[0]
    check(action_names(bar) == [], "the progress bar offers no action: %r" % action_names(bar))
    try:
        bar.queryValue().currentValue = 0.5
        settable = True
    except (NotImplementedError, Exception):
        settable = False
    check(not settable, "the progress bar's value cannot be set")
    check(bar.getState().contains(pyatspi.STATE_READ_ONLY), "the progress bar is read-only")

    # Of a button's parts only the help button's icon is an element of its own: an image with
    # no name, description or action.
    icons = [list(button) for button in buttons]
    check([len(children) for children in icons] == [1, 0, 0, 0, 0],
          "only the help button has a child: %r" % [len(children) for children in icons])
    if icons[0]:
        icon = icons[0][0]
        check(icon.getRole() == pyatspi.ROLE_IMAGE, "the help button's child is an image")
        check(icon.name == "" and icon.description == "", "the icon has no name or description")
        check(action_names(icon) == [], "the icon has no action")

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

    # Keyboard focus: once the main page is up, Tab moves focus from button to button, the screen
    # reader is told which one, and the screen shows it: around the button that took the focus
    # the picture changes.
    check(wait_until(lambda: showing(start), 20), "the main page comes up (version check done)")
    pyatspi.Registry.registerEventListener(listener, "object:state-changed:focused")
    for _ in range(3):  # help, Start, Exit
        events.clear()
        before = screenshot()
        press_key_in_window("Tab")
        run_loop_for(1.0)
        after = screenshot()
        focused = [b for b in buttons if b.getState().contains(pyatspi.STATE_FOCUSED)]
        check(len(focused) == 1, "one button has keyboard focus: %r" % [b.name for b in focused])
        if len(focused) != 1:
            break
        name = focused[0].name
        check(any(e[0].startswith("object:state-changed:focused") and e[1] == 1 and e[2] == name
                  for e in events), "the focus change to %r was announced: %r" % (name, events))
        check(differs(around(focused[0], frame, before), around(focused[0], frame, after),
                      threshold=0.01), "the screen shows the focus on %r" % name)
    pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:focused")

    # The connecting text is hidden for good once the version is known. While an update runs
    # (its busy bar animating) it must not change or be announced.
    connecting = labels[0]
    hidden_name = connecting.name
    check(hidden_name.startswith(CONNECTING) and not showing(connecting),
          "the first text is the hidden connecting text: %r" % hidden_name)
    names = []
    name_listener = lambda e: names.append(e.source.name)
    pyatspi.Registry.registerEventListener(name_listener, "object:property-change:accessible-name")
    start.queryAction().doAction(0)
    run_loop_for(4.0)
    pyatspi.Registry.deregisterEventListener(name_listener, "object:property-change:accessible-name")
    check(len(names) > 0, "the update's stage line was announced: %r" % names)
    check(not [n for n in names if n.startswith(CONNECTING)],
          "the hidden connecting text was not announced during the update: %r" % names)
    check(connecting.name == hidden_name, "the hidden connecting text did not change")

    # Without a synth the update fails, and Exit is enabled again.
    check(wait_until(lambda: exit_button.getState().contains(pyatspi.STATE_ENABLED), 60),
          "the update ends (no synth) and Exit is enabled")

    # Exit through its action; the caller checks that the program ends with code 0.
    try:
        exit_button.queryAction().doAction(0)
    except Exception:
        pass  # the program may end before it answers
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
