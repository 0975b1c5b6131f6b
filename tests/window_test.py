#!/usr/bin/env python3
"""The real program with its graph in a window, on a private X server (Xvfb),
driven in a pseudo-terminal (a scripted session shows no graph live). The
window is read back from the server with xwd and compared, pixel for pixel,
with the PNG file the program saves of the same screen.
- The first statements after the window opens see no floating-point flag
  that opening it raised (no "Error 3"), in both programs and both engines.
- Text written over the graph after a run (the output of `size`, an error
  report, the echo of typed keys) reaches the window as it reaches the terminal.
Every wait has a deadline; none is a fixed sleep.
Usage: window_test.py PATH-TO-VESKAL PATH-TO-VESKAL-EGA
Exits with 77 (skipped) where there is no window view or no Xvfb or xwd."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_test import DEADLINE, PROMPT, Session, check, run_tests  # noqa: E402

SKIPPED = 77

FIRST_SESSION = [
    "10 x=1 | v=0 | TMAX=20 | NN=401 | irule 3 | DT=0.01",
    "20 drun",
    "30 STOP",
    "40 DYNAMIC",
    "50 d/dt x = v",
    "60 d/dt v = -x - 0.2*v",
    "70 dispt x, v",
]


class Xvfb:
    """A private X server; `display` names it."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"], pass_fds=(write,),
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + DEADLINE
        try:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = os.read(read, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read)
        if not number.strip().isdigit():
            self.close()
            raise AssertionError("Xvfb named no display")
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def window_shot(display):
    """The VESKAL window's contents as (width, height, rows of 0xRRGGBB), or
    None while there is no such window on the screen."""
    r = subprocess.run(["xwd", "-silent", "-name", "VESKAL", "-display", display],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=DEADLINE)
    data = r.stdout
    if r.returncode != 0 or len(data) < 100:
        return None
    f = struct.unpack(">25I", data[:100])
    header_size, pixmap_format, width, height = f[0], f[2], f[4], f[5]
    byte_order, bits_per_pixel, bytes_per_line, red_mask, colours = f[7], f[11], f[12], f[14], f[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or red_mask != 0xff0000:
        return None
    size = bits_per_pixel // 8
    start = header_size + colours * 12
    if len(data) < start + bytes_per_line * height:
        return None
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * size]
        order = "little" if byte_order == 0 else "big"
        rows.append([int.from_bytes(line[i:i + size], order) & 0xffffff
                     for i in range(0, width * size, size)])
    return width, height, rows


def read_png(path):
    """A palette PNG as the program writes it: (width, height, aspect,
    rows of 0xRRGGBB)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG: " + path)
    at, idat, palette, aspect = 8, b"", [], 1.0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = [(body[i] << 16) | (body[i + 1] << 8) | body[i + 2]
                       for i in range(0, len(body), 3)]
        elif kind == b"pHYs":
            x_units, y_units = struct.unpack(">II", body[:8])
            aspect = x_units / y_units  # a pixel's height over its width
        elif kind == b"IDAT":
            idat += body
    check(colour_type == 3, "not a palette image")
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    previous, rows, at = bytearray(stride), [], 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - 1] if i > 0 else 0
            up = previous[i]
            corner = previous[i - 1] if i > 0 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xff
        previous = line
        per_byte = 8 // depth
        rows.append([palette[(line[x // per_byte] >> ((per_byte - 1 - x % per_byte) * depth))
                             & ((1 << depth) - 1)] for x in range(width)])
    return width, height, aspect, rows


def picture_in_window(shot, width, height, aspect):
    """The screen as the window shows it: the colour at the centre of each
    screen pixel, the picture scaled to the window in the monitor's
    proportions and centred in it."""
    w_win, h_win, rows = shot
    tall = height * aspect
    zoom = min(w_win / width, h_win / tall)
    w, h = round(width * zoom), round(tall * zoom)
    left, top = (w_win - w) // 2, (h_win - h) // 2
    return [[rows[top + int((y + 0.5) * h / height)][left + int((x + 0.5) * w / width)]
             for x in range(width)] for y in range(height)]


def differences(a, b):
    return sum(1 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb) if pa != pb)


def settled_shot(s, display, differs_from=None):
    """The window's contents once two shots a frame or more apart agree (and
    differ from `differs_from`, where given)."""
    deadline = time.monotonic() + DEADLINE
    last = None
    while True:
        s.pump(0.1)  # keeps the terminal's output read; at least a frame apart
        shot = window_shot(display)
        if shot is not None and shot == last and shot != differs_from:
            return shot
        last = shot
        if time.monotonic() > deadline:
            raise AssertionError("the window did not settle%s; screen:\n%s" %
                                 (" on a new picture" if differs_from else "", s.emulator.text()))


def type_line(s, line):
    """Types a line that writes nothing and waits for its echo and the
    prompt after it (a key typed before the program reads is dropped)."""
    s.type(line + "\r")
    s.wait_screen(r"^>%s\n>$" % re.escape(line))


def type_at_graph(s, text):
    """Types `text` over the graph once the program reads keys: its first
    key again until its echo shows (a key typed while the program works is
    typed ahead, and dropped when it comes to read), then the rest."""
    pattern = re.compile(r"^%s$" % re.escape(text[0]), re.M)
    deadline = time.monotonic() + DEADLINE
    while not pattern.search(s.emulator.text()):
        check(time.monotonic() < deadline, "no echo; screen:\n" + s.emulator.text())
        s.type(text[0])
        retry = time.monotonic() + 2.0
        while time.monotonic() < retry and not pattern.search(s.emulator.text()):
            s.pump(0.1)
    s.type(text[1:])


def error_free(s):
    return b"Error" not in s.raw


def test_the_first_statements_after_the_window_opens(programs, server):
    """`display B | x=1` opens the window and assigns at once; the README's
    first session runs at its first `run`; with either program, and with
    the portable engine."""
    veskal, ega = programs
    # x of the damped oscillator x'' + 0.2 x' + x = 0, x(0) = 1, x'(0) = 0,
    # at t = 20.
    w = math.sqrt(1 - 0.1 ** 2)
    x20 = math.exp(-0.1 * 20) * (math.cos(w * 20) + 0.1 / w * math.sin(w * 20))
    display = ["display B | x=1"], r"^scale =", 1.0
    run = FIRST_SESSION + ["25 size", "run"], r"symbol entries left|Error", x20
    cases = [(veskal, {}, display), (ega, {}, display), (veskal, {}, run), (ega, {}, run),
             (veskal, {"VESKAL_ENGINE": "portable"}, run)]
    number = re.compile(r"^ ?(-?\d\.\d{5}E[-+]\d\d)$", re.M)
    for program, environment, (lines, done, x) in cases:
        what = "%s %s: %s" % (os.path.basename(program), environment, lines[-1])
        s = Session(program, display=server.display, environment=environment)
        try:
            s.wait_screen(PROMPT)
            for line in lines[:-1]:
                type_line(s, line)
            s.type(lines[-1] + "\r")
            s.wait_screen(done)
            # The window is there with the graph on it.
            s.wait_for(lambda: window_shot(server.display) is not None, "the window, " + what)
            type_at_graph(s, "print x\r")
            s.wait_for(lambda: number.search(s.emulator.text()), "x printed, " + what)
            check(error_free(s), "%s: an error was reported:\n%s" % (what, s.emulator.text()))
            printed = float(number.search(s.emulator.text()).group(1))
            check(abs(printed - x) <= 1e-5 * abs(x), "%s: x is %g, not %g" % (what, printed, x))
            s.type("bye\r")
            check(s.wait_exit() == 0, "exit status, " + what)
        finally:
            s.close()


def test_text_after_a_run_reaches_the_window(programs, server):
    """After a run, what is written over the graph (`size` in the program
    after `drun`; the report of error 103 that ends a run whose curve leaves
    the graph) and the echo of keys typed at the prompt stand over it: the
    window shows them, as the PNG saved when the graph leaves the screen
    holds them."""
    size = FIRST_SESSION + ["25 size"], r"symbol entries left|Error", []
    # x = 0.01 cosh t leaves the graph at t = 5.3.
    leaves = (["10 x=0.01 | v=0 | TMAX=20 | NN=401 | irule 3 | DT=0.01"] + FIRST_SESSION[1:4] +
              ["50 d/dt x = v", "60 d/dt v = x", "70 dispt x, v"],
              r"Error", [b"Error 103 at Line 20: display scale overload"])
    for program in programs:
        for lines, done, errors in (size, leaves):
            what = "%s, %s" % (os.path.basename(program), lines[-1])
            s = Session(program, display=server.display)
            try:
                s.wait_screen(PROMPT)
                for line in lines:
                    type_line(s, line)
                s.type("run\r")
                s.wait_screen(done)
                before = settled_shot(s, server.display)
                type_at_graph(s, "x=2")
                s.wait_screen(r"^x=2$")
                shot = settled_shot(s, server.display, differs_from=before)
                # Enter: the graph leaves the screen and is saved as the
                # window last showed it.
                s.enter_until(lambda: re.search(PROMPT, s.emulator.text(), re.M), "the prompt")
                saved = os.path.join(s.folder, "DOVIZO-001.png")
                s.wait_for(lambda: os.path.exists(saved), "the graph saved")
                s.type("bye\r")
                check(s.wait_exit() == 0, "exit status, " + what)
                reported = re.findall(rb"Error [^\r\n\x1b]*", s.raw)
                check(reported == errors, "%s: reported %r" % (what, reported))
                width, height, aspect, png = read_png(saved)
                seen = picture_in_window(shot, width, height, aspect)
                wrong = differences(seen, png)
                check(wrong == 0, "%s: %d pixels of the window differ from the saved graph" %
                      (what, wrong))
            finally:
                s.close()


def main():
    if os.environ.get("VESKAL_WINDOW_VIEW") != "1":
        print("built without the window view: nothing to test")
        return SKIPPED
    if not shutil.which("Xvfb") or not shutil.which("xwd"):
        print("Xvfb or xwd (x11-apps) missing: the window is not tested")
        return SKIPPED
    programs = [os.path.abspath(p) for p in sys.argv[1:3]]
    # Under the sanitizers, the leak check at exit stops every thread of the
    # process by ptrace; among the threads of the X and GL drivers its tracer
    # itself crashed on a fresh machine ("Tracer caught signal 11"), so the
    # programs here exit without it. The window's own code is checked for
    # leaks by the unit tests of the window view.
    asan = os.environ.get("ASAN_OPTIONS")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    server = Xvfb()
    try:
        return run_tests(globals(), programs, server)
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
