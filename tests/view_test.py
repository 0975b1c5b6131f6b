#!/usr/bin/env python3
"""The graph screen in braille on a terminal, through the view the program
chooses without a graphical display: the view driver (tests/view_driver.cpp)
runs in a pseudo-terminal under the VT emulator of terminal_test.py, and each
check waits, with a deadline, for the picture it expects.
The last tests run the real program: a graph drawn by a program shows in
braille until a typed line returns the screen to text mode; a run drawn so
stops on Ctrl-C, and ends on SIGTERM and SIGHUP, within a tenth of a second
of work.
Usage: view_test.py PATH-TO-VESKAL_VIEW_DRIVER PATH-TO-VESKAL"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_test import DEADLINE, PROMPT, Session, check, run_tests  # noqa: E402

# No window: the terminal shows the graph.
for name in ("DISPLAY", "WAYLAND_DISPLAY"):
    os.environ.pop(name, None)


def braille_cells(s):
    """The (row, column) of every braille character on the emulated screen."""
    return {(r, c) for r, line in enumerate(s.emulator.grid) for c, ch in enumerate(line)
            if 0x2801 <= ord(ch) <= 0x28ff}


def diagonal_drawn(s):
    """The line from the top left to the bottom right of the 640 x 200 screen
    lies in braille cells on the terminal's diagonal, one or more in every
    column, and the second line (x = 160, y = 150..199) in its own column;
    nothing else is drawn. Cells under text are not looked at."""
    rows, cols = s.emulator.rows, s.emulator.cols
    cells = braille_cells(s)
    text = {(r, c) for r, line in enumerate(s.emulator.grid) for c, ch in enumerate(line)
            if ch != " " and (r, c) not in cells}
    second = cols * 160 // 640
    for c in range(cols):
        if any(cc == c for _, cc in text):
            continue
        on_line = [r for r, cc in cells if cc == c and abs(r + 0.5 - (c + 0.5) * rows / cols) <= 1.0]
        if not on_line:
            return False
    for r in range(rows * 150 // 200 + 1, rows):
        if (r, second) not in cells and (r, second) not in text:
            return False
    for r, c in cells:
        near_diagonal = abs(r + 0.5 - (c + 0.5) * rows / cols) <= 1.0
        if not near_diagonal and not (c == second and r >= rows * 150 // 200):
            return False
    return True


def press(s, key, condition, what):
    """Types `key` until `condition` holds: a key that arrives while the
    driver is not reading is dropped by design, so a busy machine may need
    it typed again."""
    deadline = time.monotonic() + DEADLINE
    while True:
        s.type(key)
        retry = time.monotonic() + 1.0
        while time.monotonic() < retry:
            if condition():
                return
            s.pump(0.1)
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, s.emulator.text()))


def test_the_graph_in_braille_with_its_text_and_back(program):
    s = Session(program)
    try:
        s.wait_screen(r"^ {60}TEXT SCREEN$")
        check(not braille_cells(s), "braille before the graph")
        press(s, "g", lambda: diagonal_drawn(s), "the diagonal and the second line in braille")
        # The text written over the graph stays readable at its row.
        s.wait_screen(r"^scale = 1")
        check(s.emulator.lines()[23].startswith("scale = 1"), s.emulator.text())
        check(s.emulator.lines()[5][60:71] == "TEXT SCREEN", s.emulator.text())
        # A smaller terminal: the graph is scaled to it, the text kept together.
        s.set_size(12, 40)
        s.wait_for(lambda: s.emulator.rows == 12 and diagonal_drawn(s),
                   "the graph scaled to 40 x 12")
        s.wait_screen(r"^scale = 1")
        check(s.emulator.lines()[11].startswith("scale = 1"), s.emulator.text())
        s.set_size(25, 80)
        s.wait_for(lambda: diagonal_drawn(s), "the graph at 80 x 25 again")
        press(s, "l", lambda: not braille_cells(s), "the graph to go")
        check(s.emulator.lines()[5] == " " * 60 + "TEXT SCREEN", s.emulator.text())
        check(s.emulator.lines()[23] == "scale = 1", s.emulator.text())
        press(s, "q", lambda: s.proc.poll() is not None, "the driver to end")
        check(s.wait_exit() == 0, "exit status")
    finally:
        s.close()


def test_a_programs_graph_in_braille_until_text_mode(_driver, program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        # An x-y frame, and the line y = x from corner to corner of the graph
        # area (x 24..632, y 180..0 at scale 1).
        s.type("10 display A\r20 for i = -100 to 100\r30 plot i/100, i/100\r40 next\rrun\r")
        rows = s.emulator.rows

        def rising_line():
            cells = braille_cells(s)
            # Away from the grid lines, every column of the graph area holds
            # the line in the cells of the diagonal from the bottom left of
            # the area (row 22) to its top right (row 0).
            for c in range(4, 78):
                if c in (22, 41, 60):
                    continue
                x = c * 8 + 4
                y = 180 - (x - 24) * 180 / 608
                r = int(y * rows / 200)
                if not any((rr, c) in cells for rr in (r - 1, r, r + 1)):
                    return False
            return True

        s.wait_for(rising_line, "the line of plot points in braille")
        # The frame's text in ordinary characters at its rows.
        s.wait_screen(r"^scale =  1\.00E\+00")
        lines = s.emulator.lines()
        check(lines[0].startswith("+") and lines[11].startswith("0") and lines[22].startswith("-"),
              s.emulator.text())
        check(lines[23].split() == ["-1.0", "-0.5", "0.0", "0.5", "1.0"], s.emulator.text())
        s.enter_until(lambda: not braille_cells(s), "the text screen back")
        s.wait_screen(PROMPT)
        s.type("bye\r")
        check(s.wait_exit() == 0, "exit status")
    finally:
        s.close()


DAMPED = ("10 x=1 | v=0 | TMAX=20 | NN=401 | irule 3 | DT=0.01\r20 drun\r30 STOP\r40 DYNAMIC\r"
          "50 d/dt x = v\r60 d/dt v = -x - 0.2*v\r70 dispt x, v\r")

# The time plot's graph on the 640 x 200 screen: its grid and curves lie in
# x 24..632, y 0..181; outside it there are only the pixels of the text.
GRAPH_BOX = (24, 632, 0, 181)


def braille_outside_the_graph(s):
    """The braille cells that lie wholly outside the graph's box."""
    rows, cols = s.emulator.rows, s.emulator.cols
    left, right, top, bottom = GRAPH_BOX
    outside = []
    for r, c in braille_cells(s):
        x0, x1 = c * 640 / cols, (c + 1) * 640 / cols  # the pixels the cell covers
        y0, y1 = r * 200 / rows, (r + 1) * 200 / rows
        if x1 <= left or x0 > right or y1 <= top or y0 > bottom:
            outside.append((r, c))
    return sorted(outside)


def labels(s):
    """The frame's texts and where they show: the marks at the start of rows
    (+, 0, -) and every other label with the number of times it shows."""
    lines = s.emulator.lines()
    marks = [line[0] for line in lines if line[:1] in ("+", "0", "-")]
    text = "\n".join(lines)
    counts = {label: text.count(label) for label in
              ("0.00E+00", "1.00E+01", "2.00E+01", "scale =", "1.00E+00", "x,v vs. t")}
    return marks, counts


def test_the_frames_text_shows_once_at_every_size(_driver, program):
    """The text over the graph is written as characters, once; the pixels of
    its glyphs make no braille dots beside them."""
    faults = []
    # (40 x 12 puts two rows of the text screen on one row of the terminal.)
    for rows, cols in ((24, 80), (40, 120), (60, 200), (12, 40)):
        s = Session(program, rows=rows, cols=cols)
        try:
            s.wait_screen(PROMPT)
            s.type(DAMPED + "run\r")
            # A whole picture has come when the cursor is shown after it;
            # the pixels of the labels are drawn before the first.
            s.wait_for(lambda: s.raw.endswith(b"\x1b[?25h") and "x,v vs. t" in s.emulator.text()
                       and len(braille_cells(s)) > 100, "the frame at %d x %d" % (cols, rows))
            marks, counts = labels(s)
            if marks != ["+", "0", "-"] or set(counts.values()) != {1}:
                faults.append("%d x %d: the labels %r %r" % (cols, rows, marks, counts))
            outside = braille_outside_the_graph(s)
            if outside:
                faults.append("%d x %d: dots outside the graph at %r\n%s" %
                              (cols, rows, outside[:8], s.emulator.text()))
            s.enter_until(lambda: not braille_cells(s), "the text screen back")
        finally:
            s.close()
    check(not faults, "\n".join(faults))


def test_lines_typed_while_the_graph_is_on_show_on_the_text_screen(_driver, program):
    """The first line entered while a graph is on takes the screen back to
    text mode; its echo comes with it, as that of the lines after it."""
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        s.type(DAMPED + "run\r")
        s.wait_for(lambda: len(braille_cells(s)) > 100, "the graph")
        # Pasted while the run draws: typed ahead, the run goes on.
        s.type("\x1b[200~15 y=2\rprint 5\r\x1b[201~")
        s.wait_screen(r"^>15 y=2\n>print 5\n 5\.00000E\+00\n>$")
        check(not braille_cells(s), s.emulator.text())
        # Typed at the prompt over a graph that stays after its frame (keys
        # typed before the program waits for them are dropped by design).
        s.type("display A\r")
        s.wait_screen(r"^scale =")
        s.wait_for(lambda: waits_for_keys(s.proc.pid), "the program to wait for keys")
        s.type("print 6\r")
        s.wait_screen(r"^>print 6\n 6\.00000E\+00\n>$")
        s.type("list\r")
        s.wait_screen(r"^ +15 +y=2$")
    finally:
        s.close()


def processor_seconds(pid):
    """The processor time (user and system) the live process has used."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def waits_for_keys(pid):
    """The program's main thread waits in poll (for keys, between lines)."""
    with open("/proc/%d/wchan" % pid) as f:
        return "poll" in f.read()


# A tenth of a second of work after the key or the signal, counted in the
# process's processor time (one clock tick more for the rounding at the two
# readings); on the wall clock two seconds more for waiting to be run on a
# loaded machine.
WORK_AFTER_STOP = 0.1
SCHEDULING_ALLOWANCE = 2.0

OSCILLATOR = ("10 x=1 | v=0 | TMAX=1000000 | NN=100000 | DT=0.01 | irule 3\r20 drun\r"
              "30 STOP\r40 DYNAMIC\r50 d/dt x=v\r60 d/dt v=-x\r70 dispt x, v\rrun\r")


def test_a_run_drawn_in_braille_stops_on_ctrl_c_and_ends_on_sigterm(_driver, program):
    for stop in ("ctrl-c", signal.SIGTERM, signal.SIGHUP):
        # A large terminal: much to draw.
        s = Session(program, rows=60, cols=200)
        try:
            s.wait_screen(PROMPT)
            s.type(OSCILLATOR)
            s.wait_for(lambda: len(braille_cells(s)) > 200, "the curves in braille")
            before = processor_seconds(s.proc.pid)
            start = time.monotonic()
            if stop == "ctrl-c":
                # What the terminal makes of Ctrl-C (the session here has
                # no controlling terminal to send it).
                s.proc.send_signal(signal.SIGINT)
                # Stopped, the program waits for keys (any key typed before
                # would stop it too, and be dropped with the one that did).
                s.wait_for(lambda: waits_for_keys(s.proc.pid), "the program to wait for keys")
                work = processor_seconds(s.proc.pid) - before
                check(work <= WORK_AFTER_STOP + 1 / os.sysconf("SC_CLK_TCK"),
                      "%.3f s of work after Ctrl-C" % work)
            else:
                s.proc.send_signal(stop)
                check(s.wait_exit() == 128 + stop, "exit status %s" % s.proc.returncode)
                with open(os.path.join(s.folder, "DOVIZO.LST")) as f:
                    check(f.read().startswith("   10\t x=1"), "the exit listing")
            waited = time.monotonic() - start
            check(waited <= WORK_AFTER_STOP + SCHEDULING_ALLOWANCE, "%.3f s after %s" % (waited, stop))
            if stop == "ctrl-c":
                # x*x+v*v stays 1 on the oscillator's orbit.
                s.type("print x*x+v*v\r")
                s.wait_screen(r"^ 1\.00000E\+00$")
                s.type("bye\r")
                check(s.wait_exit() == 0, "exit status")
        finally:
            s.close()


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split()[-1] for line in f if "/" in line}


def sdl_mapped(s):
    return any("libSDL2" in name for name in mapped_libraries(s.proc.pid))


def test_sdl_is_loaded_only_for_a_window_view(_driver, program):
    """Without a display the program never maps SDL2, also while a graph is
    on the terminal; with one (a private Xvfb, where the window view is
    built) it maps it for the window view it chooses."""
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        check(not sdl_mapped(s), "SDL2 mapped at start")
        s.type("display A\r")
        s.wait_screen(r"^scale =")
        check(not sdl_mapped(s), "SDL2 mapped for the terminal's graph")
        s.enter_until(lambda: re.search(PROMPT, s.emulator.text(), re.M), "the prompt")
        s.type("bye\r")
        check(s.wait_exit() == 0, "exit status")
    finally:
        s.close()
    if os.environ.get("VESKAL_WINDOW_VIEW") != "1" or not shutil.which("Xvfb"):
        print("     (no window view or no Xvfb: the window half is left out)")
        return
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stderr=subprocess.DEVNULL)
    os.close(write)
    try:
        number = b""
        deadline = time.monotonic() + DEADLINE
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        check(number.strip().isdigit(), "Xvfb named no display")
        s = Session(program, display=":" + number.decode().strip())
        try:
            s.wait_screen(PROMPT)
            s.wait_for(lambda: sdl_mapped(s), "SDL2 mapped for the window view")
            # (The window itself is tested in window_view_test.cpp, where the
            # sanitizer can name the drivers SDL loads for it.)
            s.type("bye\r")
            check(s.wait_exit() == 0, "exit status")
        finally:
            s.close()
    finally:
        os.close(read)
        server.terminate()
        server.wait()


def main():
    # The tests of the driver take its path; those of the program take both.
    return run_tests(globals(), os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
