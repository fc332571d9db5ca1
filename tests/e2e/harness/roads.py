"""The roads: what each end-to-end run does and checks."""

import json
import os
import re
import subprocess
import threading
import time

from . import accessibility, boundary
from .processes import HarnessError, Processes, wait_for
from .program import (PANIC, Program, check_in_order, count, first_missing_in_order,
                      panic_record)
from .synth import SERIAL_NUMBER, SERIAL_PORT, Synth
from .window import TITLE, Window, differs, region

CONTENT_BANK_OFFSET = 0x111000
SERIAL_NOT_FOUND = "ERROR [drelko_core::serial_connection] Tamberly 6 not found!"
DONE_TEXT = "All done, bleep away!"
CONNECTION_ERROR_TEXT = ("Error connecting to Tamberly 6.\nPlease ensure it is connected\nto the computer with a "
                         "USB cable.\n\nTurn the synth off and on again,\ndetach the USB cable and attach it "
                         "again\nthen try running the update again.")
UPDATE_STARTED = r"^DEBUG \[tessaloop\] Updating USB firmware$"
# Generous bounds for a loaded CI machine; a normal update takes well under a minute.
UPDATE_DEADLINE = 240
START_DEADLINE = 60

# The status area above the buttons, in window coordinates.
STATUS_AREA = (8, 31, 392, 201)


def expect(condition, message):
    if not condition:
        raise HarnessError(message)


class Run:
    """One run's boundary and processes; ends them all on leaving the with-block."""

    def __init__(self, arguments, work):
        self.arguments = arguments
        self.work = work
        self.logs = os.path.join(work, "logs")
        os.makedirs(self.logs)
        self.processes = Processes(self.logs)
        self.measurements = {}

    def __enter__(self):
        self.sys_root = boundary.prepare(self.work)
        return self

    def __exit__(self, *exception):
        self.processes.stop_all()
        if self.arguments.report and self.measurements:
            with open(self.arguments.report, "w") as report:
                json.dump(self.measurements, report, indent=2)
        return False

    def synth(self, *options):
        return Synth(self.processes, self.arguments.synth, self.sys_root, self.work, options)

    def desktop(self):
        """What the user's machine runs: JACK, an X server, a D-Bus session with a screen
        reader's accessibility bus."""
        boundary.start_jack(self.processes, "tessaloop-e2e", self.arguments.jack_period)
        _, self.display = boundary.start_xvfb(self.processes)
        self.home = os.path.join(self.work, "home")
        self.runtime = os.path.join(self.work, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        session_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                       "XDG_RUNTIME_DIR": self.runtime, "DISPLAY": self.display}
        self.session_bus = accessibility.start_session_bus(self.processes, session_env)
        self.accessibility = accessibility.Accessibility(self.session_bus, session_env)

    def shot(self, window, name):
        return window.screenshot(os.path.join(self.work, f"{name}.png"))

    def probe(self, name, *arguments):
        return self.processes.start(name, [self.arguments.window_probe, *arguments],
                                    env=dict(os.environ, DISPLAY=self.display))

    def probe_result(self, process):
        self.processes.stop(process)
        return self.processes.output(process.harness_name).strip()

    def start_program(self):
        """Starts tessaloop and waits, as a user does, until the Start button shows."""
        measure = bool(self.arguments.report)
        if measure:
            first_paint = self.probe("first-paint", "first-paint", TITLE, str(time.monotonic_ns()),
                                     str(START_DEADLINE))
        started = time.monotonic()
        program = Program(self.processes, self.arguments, self.home, self.runtime, self.display,
                          self.session_bus)
        window = Window(self.display, program.process, timeout=START_DEADLINE)
        if measure:
            wait_for("the first paint", lambda: first_paint.poll() is not None, START_DEADLINE)
            output = self.processes.output("first-paint")
            expect(output.startswith("first_paint_ms "), f"window_probe: {output}")
            self.measurements["first_paint_ms"] = float(output.split()[1])
        geometry = window.geometry()
        expect((geometry["WIDTH"], geometry["HEIGHT"]) == (400, 300),
               f"the window is {geometry['WIDTH']} x {geometry['HEIGHT']}, not 400 x 300")

        session = Session(self, program, window, self.accessibility.find_window(TITLE, START_DEADLINE))
        wait_for("the Start button", lambda: session.showing_button("Start"), START_DEADLINE, interval=0.2)
        self.measurements["start_to_ready_s"] = time.monotonic() - started
        session.idle = self.shot(window, "idle")
        session.idle_texts = accessibility.showing_texts(session.elements())
        return session

    def image(self, name):
        with open(os.path.join(self.arguments.images, f"{name}.bin"), "rb") as file:
            return file.read()


class Session:
    """The running program as the user meets it: its window, its log, its accessible elements."""

    def __init__(self, run, program, window, accessible_window):
        self.run = run
        self.program = program
        self.window = window
        self.accessible_window = accessible_window
        self.idle = None
        self.idle_texts = []

    def elements(self):
        return self.run.accessibility.elements(self.accessible_window)

    def showing_button(self, name):
        element = accessibility.button(self.elements(), name)
        return element if accessibility.STATE_SHOWING in element["states"] else None

    def press(self, name):
        """Presses a button as a user does: a pointer click at its place on the screen."""
        element = accessibility.button(self.elements(), name)
        x, y, width, height = self.run.accessibility.extents(element["node"])
        self.window.click((x + width // 2, y + height // 2))

    def press_start(self):
        self.press("Start")
        self.program.wait_record(UPDATE_STARTED, 10)

    def final_screen(self, name, text):
        """The end state's screen: `text` shown, Start disabled and Exit enabled, and the picture
        changed from the idle one; a click on Start then does nothing."""

        def settled():
            elements = self.elements()
            return (text in accessibility.showing_texts(elements) and
                    accessibility.STATE_ENABLED not in accessibility.button(elements, "Start")["states"] and
                    accessibility.STATE_ENABLED in accessibility.button(elements, "Exit")["states"])

        wait_for(f"the {name} screen ({text!r} shown, Start disabled, Exit enabled)", settled, 20, interval=0.3)
        pixels = self.run.shot(self.window, name)
        expect(differs(region(pixels, *STATUS_AREA), region(self.idle, *STATUS_AREA)),
               f"the {name} screen looks like the idle one ({name}.png, idle.png)")
        updates = count(self.program.log_lines(), UPDATE_STARTED)
        self.press("Start")
        time.sleep(1)
        expect(count(self.program.log_lines(), UPDATE_STARTED) == updates,
               f"a click on Start in the {name} state started another update")

    def exit(self):
        self.press("Exit")
        code = self.program.wait_exit(10)
        expect(code == 0, f"tessaloop ended with exit code {code} after Exit, not 0")


VERSION_CHECK = [
    r"^INFO \[tessaloop\] Firmware version V1\.6\.1$",
    r"^DEBUG \[tessaloop\] Opening MIDI connection$",
]
STAGE_1 = [
    r"^DEBUG \[tessaloop\] Updating USB firmware$",
    r"^DEBUG \[tessaloop\] Setting stage to Some\(1\)/4$",
    r"^INFO \[drelko_core::firmware_update\] Connecting to USB$",
]


def voice_update(pages):
    return [
        r"^INFO \[drelko_core::firmware_update\] Connecting to voice$",
        r"^DEBUG \[drelko_core::firmware_update\] Starting bootloader$",
        r"^DEBUG \[drelko_core::firmware_update\] Connecting to bootloader$",
        rf"^INFO \[drelko_core::firmware_update\] Erasing voice: {pages} pages$",
        r"^DEBUG \[drelko_core::firmware_update\] Sending checksum$",
        r"^DEBUG \[drelko_core::firmware_update\] Waiting for voice$",
        r"^INFO \[drelko_core::firmware_update\] Programming voice$",
        r"^DEBUG \[drelko_core::firmware_update\] Starting voice$",
    ]


SUCCESS_ROAD = (
    VERSION_CHECK +
    [r"^DEBUG \[tessaloop\] Requesting version from synth$",
     r"^DEBUG \[tessaloop\] Got version hashes: UI 5a17c0ffee, USB 5a17c0ffee, Voice 5a17c0ffee$",
     r"^DEBUG \[tessaloop\] Updater version hash is 9b3a02693a$"] +
    STAGE_1 +
    [r"^DEBUG \[drelko_core::firmware_update\] Booting to mass storage mode$",
     r"^DEBUG \[drelko_core::firmware_update\] Trying to copy USB firmware to mass storage$",
     r"^DEBUG \[tessaloop\] Setting status to Programming\.\.\.$",
     r"^DEBUG \[tessaloop\] Setting stage to Some\(2\)/4$",
     r"^DEBUG \[tessaloop\] Setting status to Connecting\.\.\.$",
     r"^DEBUG \[tessaloop\] Error opening MIDI connection: DeviceNotFoundError$",
     r"^DEBUG \[tessaloop\] Error opening serial connection: ConnectionError$",
     rf"^INFO \[drelko_core::serial_connection\] Found Tamberly 6 at port {SERIAL_PORT}$",
     r"^DEBUG \[tessaloop\] Uploading voice update firmware$"] +
    voice_update(1) +
    [r"^DEBUG \[tessaloop\] Updating UI firmware$",
     r"^DEBUG \[tessaloop\] Setting stage to Some\(3\)/4$",
     r"^INFO \[drelko_core::firmware_update\] Connecting to UI$",
     r"^INFO \[drelko_core::firmware_update\] Erasing UI$",
     r"^DEBUG \[drelko_core::firmware_update\] Waiting for UI$",
     r"^INFO \[drelko_core::firmware_update\] Programming UI$",
     r"^DEBUG \[drelko_core::firmware_update\] Waiting for UI$",
     r"^INFO \[drelko_core::firmware_update\] Programming UI$",
     r"^DEBUG \[tessaloop\] Updating voice firmware$",
     r"^DEBUG \[tessaloop\] Setting stage to Some\(4\)/4$"] +
    voice_update(6) +
    [r"^DEBUG \[tessaloop\] Restoring USB MIDI$"])


class MemorySampler:
    """Samples the program's resident memory every 50 ms while it runs: the most of its own
    (anonymous memory and mapped files) and the most of shared memory seen at one time."""

    def __init__(self, program):
        self.program = program
        self.own_kib = 0
        self.shared_kib = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while not self.stopped.wait(0.05):
            try:
                memory = self.program.memory_kib()
            except (OSError, HarnessError):
                return
            self.own_kib = max(self.own_kib, memory.get("anonymous", 0) + memory.get("files", 0))
            self.shared_kib = max(self.shared_kib, memory.get("shared", 0))

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return {"own_peak": self.own_kib, "shared_peak": self.shared_kib}


class MidiOpenTimer:
    """Watches the log file every millisecond while the update runs and times each MIDI open:
    from the record "Opening MIDI input" to the first record after "Opening MIDI output" that
    the MIDI ports themselves did not write (the program's next step once the open returned)."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.stamped = []  # (seconds, line) as each whole line was first seen
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def follow(self):
        position, partial = 0, b""
        while not self.stopped.wait(0.001):
            try:
                with open(self.log_path, "rb") as file:
                    file.seek(position)
                    data = file.read()
            except FileNotFoundError:
                continue
            if not data:
                continue
            now = time.monotonic()
            position += len(data)
            *whole, partial = (partial + data).split(b"\n")
            self.stamped.extend((now, line.decode(errors="replace")) for line in whole)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        opens, started, output = [], None, False
        for seconds, line in self.stamped:
            if line.endswith("] Opening MIDI input"):
                started, output = seconds, False
            elif line.endswith("] Opening MIDI output") and started is not None:
                output = True
            elif output and "[drelko_core::platform::midi_ports]" not in line:
                opens.append(1000 * (seconds - started))
                started, output = None, False
        return opens


def success(arguments, work):
    """The whole road of one update: every board written with its carried image."""
    with Run(arguments, work) as run:
        run.desktop()
        synth = run.synth()
        session = run.start_program()
        expect(["1.5.2", "V1.6.1"] == [text for text in session.idle_texts if text in ("1.5.2", "V1.6.1")],
               f"the synth's and the carried version are not shown: {session.idle_texts}")
        program = session.program
        pings = None
        sampler = MemorySampler(program) if arguments.report else None
        if arguments.report:
            service, path = session.accessible_window
            pings = run.processes.start("event-loop", [arguments.event_loop_probe, run.accessibility.bus, service,
                                                       path, "10"])
        midi_opens = MidiOpenTimer(program.log_path) if arguments.report else None
        started = time.monotonic()
        cpu_started = program.cpu_seconds()
        session.press_start()
        program.wait_record(r"^DEBUG \[tessaloop\] Restoring USB MIDI$", UPDATE_DEADLINE)
        if midi_opens:
            run.measurements["midi_open_ms"] = midi_opens.stop()
        run.measurements["update_s"] = time.monotonic() - started
        run.measurements["update_cpu_s"] = program.cpu_seconds() - cpu_started
        if pings:
            run.measurements["event_loop"] = json.loads(run.probe_result(pings))
        synth.wait_event(r"^command RestoreUsbMidi$", 10)
        session.final_screen("done", DONE_TEXT)

        lines = program.log_lines()
        check_in_order(lines, SUCCESS_ROAD)
        # While the synth restarts, its serial port is missing for a few connection attempts.
        errors = [line for line in lines if line.startswith("ERROR") and line != SERIAL_NOT_FOUND]
        expect(not errors, "error records on the road of success:\n" + "\n".join(errors))
        run.measurements["memory_kib"] = {"peak": program.memory_kib()["peak"],
                                          **(sampler.stop() if sampler else {})}
        run.measurements["log_lines"] = lines
        run.measurements["log_bytes"] = program.log_size()

        session.exit()
        synth.stop()
        events = synth.events()
        protocol_errors = [event for event in events if event.startswith("protocol error")]
        expect(not protocol_errors, "the synth saw protocol errors:\n" + "\n".join(protocol_errors))
        compare_flashes(run, synth)


def compare_flashes(run, synth):
    expect(synth.file("usb_flash.uf2") == run.image("usb_board_image"),
           "firmware.uf2 on the bootloader drive differs from usb_board_image")
    for session, name in ((1, "voice_update_image"), (2, "voice_board_image")):
        image = run.image(name)
        flash = synth.file(f"voice_flash_{session}.bin")
        expect(flash[:len(image)] == image,
               f"the voice flash after bootloader session {session} does not start with {name}")
    ui_flash = synth.file("ui_flash.bin")
    ui_image = run.image("ui_board_image")
    content_bank = run.image("content_bank_image")
    expect(ui_flash[:len(ui_image)] == ui_image, "the UI flash does not hold ui_board_image at 0")
    expect(ui_flash[CONTENT_BANK_OFFSET:CONTENT_BANK_OFFSET + len(content_bank)] == content_bank,
           "the UI flash does not hold content_bank_image at 0x111000")


def failure(session, failure_text, debug_text):
    """The end of every failure road: the error record, the failed worker's record, the error
    screen with Start disabled, and Exit ending the program with 0."""
    message = f"{failure_text}: {debug_text}"
    program = session.program
    program.wait_record(panic_record(message), UPDATE_DEADLINE)
    session.final_screen("error", CONNECTION_ERROR_TEXT)
    lines = program.log_lines()
    check_in_order(lines, [rf"^ERROR \[tessaloop\] {re.escape(debug_text)}$", panic_record(message)])
    panics = [line for line in lines if PANIC.match(line)]
    expect(len(panics) == 1, "expected exactly one crash-hook record:\n" + "\n".join(panics))
    session.exit()
    return lines


def no_synth(arguments, work):
    """No synth at all: the version stays unknown and stage 1 fails after its 20 drive scans."""
    with Run(arguments, work) as run:
        run.desktop()
        session = run.start_program()
        expect("Unknown" in session.idle_texts, f"the synth's version is not shown as Unknown: {session.idle_texts}")
        session.press_start()
        lines = failure(session, "Failed to update USB", "ConnectionError")
        check_in_order(lines, VERSION_CHECK + [
            r"^ERROR \[tessaloop\] Failed to open MIDI connection to check version: DeviceNotFoundError$",
        ] + STAGE_1)
        scans = count(lines, r"^DEBUG \[drelko_core::firmware_update\] Trying to copy USB firmware to mass storage$")
        expect(scans == 20, f"{scans} drive scans, not 20")
        expect(count(lines, r"Booting to mass storage mode") == 0, "BootMassStorage sent without a synth")


def bootloader_nack(arguments, work):
    """The voice board's bootloader refuses the erase in stage 4: RestoreUsbMidi is sent."""
    with Run(arguments, work) as run:
        run.desktop()
        synth = run.synth("--fault", "stage4-nack")
        session = run.start_program()
        session.press_start()
        lines = failure(session, "Failed to update voice", "ConnectionError")
        check_in_order(lines, [r"^DEBUG \[tessaloop\] Updating voice firmware$",
                               r"^DEBUG \[tessaloop\] Setting stage to Some\(4\)/4$"] +
                       voice_update(6)[:4] + [r"^ERROR \[tessaloop\] ConnectionError$"])
        expect(count(lines, r"Sending checksum") == 1,
               "the erase went on after the refusal (only stage 2 may send its checksum)")
        check_events_in_order(synth, [r"^fault armed", r"^command RestoreUsbMidi$"])


def serial_gone(arguments, work):
    """The serial port goes away in the middle of the UI write: the UI update fails with the
    port's I/O error and RestoreUsbMidi is sent."""
    with Run(arguments, work) as run:
        run.desktop()
        synth = run.synth("--fault", "serial-gone-in-ui")
        session = run.start_program()
        session.press_start()
        line = session.program.wait_record(r"^ERROR \[tessaloop\] ", UPDATE_DEADLINE)
        debug_text = line.split("] ", 1)[1]
        expect(debug_text.startswith("IoError"), f"the UI update did not end with the port's I/O error: {line}")
        lines = failure(session, "Failed to update UI", debug_text)
        check_in_order(lines, [r"^DEBUG \[tessaloop\] Setting stage to Some\(3\)/4$",
                               r"^INFO \[drelko_core::firmware_update\] Programming UI$",
                               r"^ERROR \[tessaloop\] IoError"])
        check_events_in_order(synth, [r"^fault: serial port gone", r"^command RestoreUsbMidi$"])


def check_events_in_order(synth, patterns):
    events = synth.events()
    missing = first_missing_in_order(events, patterns)
    if missing is not None:
        raise HarnessError(f"synth event /{missing[0]}/ missing; events:\n" + "\n".join(events))


def serial_boundary(arguments, work):
    """The synth's serial port, as libserialport lists and opens it: a USB port with the synth's
    ids and serial number that speaks the voice board's bootloader (sync 7F answered by ACK)."""
    with Run(arguments, work) as run:
        run.synth("--midi", "off", "--serial-mode", "bootloader")
        env = boundary.with_modem_control_shim(os.environ, arguments.shim)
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
    "success": success,
    "no-synth": no_synth,
    "bootloader-nack": bootloader_nack,
    "serial-gone": serial_gone,
}
