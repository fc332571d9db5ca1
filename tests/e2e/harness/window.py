"""The program's window under Xvfb, seen and used as a person would: found by its title,
photographed, clicked with the pointer."""

import subprocess

from .processes import HarnessError, wait_for

TITLE = "Tamberly 6 Firmware Update"


class Window:
    def __init__(self, display, process, timeout=30):
        self.display = display
        self.env = {"DISPLAY": display, "PATH": "/usr/bin:/bin"}

        def found():
            if process.poll() is not None:
                raise HarnessError(f"tessaloop ended (exit {process.returncode}) before its window showed")
            result = self.xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$", check=False)
            return result.split()[0] if result.strip() else None

        self.id = wait_for("the window", found, timeout, interval=0.1)

    def xdotool(self, *arguments, check=True):
        result = subprocess.run(["xdotool", *arguments], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=10)
        if check and result.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(arguments)}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def geometry(self):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", self.id).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values

    def click(self, position):
        x, y = position
        self.xdotool("mousemove", "--window", self.id, str(x), str(y))
        self.xdotool("click", "1")

    def screenshot(self, path):
        """Saves the window as PNG and returns its pixels as rows of (r, g, b) tuples."""
        subprocess.run(["import", "-display", self.display, "-window", self.id, path], check=True,
                       timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, timeout=20,
                             stdout=subprocess.PIPE).stdout
        return parse_ppm(ppm)


def parse_ppm(data):
    """Rows of (r, g, b) from a binary PPM (P6) with 8-bit samples."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    position += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise HarnessError("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position:position + width * height * 3]
    return [[tuple(pixels[(row * width + column) * 3:(row * width + column) * 3 + 3])
             for column in range(width)] for row in range(height)]


def region(pixels, left, top, right, bottom):
    return [row[left:right] for row in pixels[top:bottom]]


def differs(first, second, threshold=0.02):
    """True when more than `threshold` of the pixels of two same-sized regions differ."""
    total = changed = 0
    for row_a, row_b in zip(first, second):
        for a, b in zip(row_a, row_b):
            total += 1
            changed += a != b
    return total > 0 and changed / total > threshold
