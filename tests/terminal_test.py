#!/usr/bin/env python3
"""Terminal behaviours of the real program in a pseudo-terminal.

The program's output goes through a small VT emulator (cursor addressing,
erasing, line feeds that scroll into a scrollback, the private modes the
program sets), and each check waits, with a deadline, until the emulated
screen shows what it expects. Usage: terminal_test.py PATH-TO-VESKAL"""
import codecs
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

DEADLINE = float(os.environ.get("VESKAL_TEST_DEADLINE", "20"))  # seconds; generous for a sanitizer build on a busy machine


class Emulator:
    """Just enough of a VT100/xterm to follow what the program draws."""

    def __init__(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.grid = [[" "] * cols for _ in range(rows)]
        self.scrollback = []
        self.row = self.col = 0
        self.pending_wrap = False
        self.modes = {}
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.state = None  # None, "esc", "csi"
        self.params = ""

    def resize(self, rows, cols):
        grid = [[" "] * cols for _ in range(rows)]
        for r in range(min(rows, self.rows)):
            for c in range(min(cols, self.cols)):
                grid[r][c] = self.grid[r][c]
        self.grid, self.rows, self.cols = grid, rows, cols
        self.row, self.col = min(self.row, rows - 1), min(self.col, cols - 1)

    def line_feed(self):
        if self.row == self.rows - 1:
            self.scrollback.append("".join(self.grid[0]).rstrip())
            self.grid = self.grid[1:] + [[" "] * self.cols]
        else:
            self.row += 1

    def feed(self, data):
        for ch in self.decoder.decode(data):
            self.put(ch)

    def put(self, ch):
        if self.state == "esc":
            self.state = "csi" if ch == "[" else None
            self.params = ""
            return
        if self.state == "csi":
            if ch in "0123456789;?":
                self.params += ch
                return
            self.state = None
            self.control(ch, self.params)
            return
        if ch == "\x1b":
            self.state = "esc"
        elif ch == "\r":
            self.col, self.pending_wrap = 0, False
        elif ch == "\n":
            self.pending_wrap = False
            self.line_feed()
        elif ch == "\b":
            self.col, self.pending_wrap = max(self.col - 1, 0), False
        elif ch == "\x07":
            pass
        else:
            if self.pending_wrap:
                self.col, self.pending_wrap = 0, False
                self.line_feed()
            self.grid[self.row][self.col] = ch
            if self.col == self.cols - 1:
                self.pending_wrap = True
            else:
                self.col += 1

    def control(self, final, params):
        private = params.startswith("?")
        numbers = [int(p) if p else 0 for p in params.lstrip("?").split(";")]
        self.pending_wrap = False
        if private and final in "hl":
            for n in numbers:
                self.modes[n] = final == "h"
        elif final in "Hf":
            r = (numbers[0] if numbers[0] else 1) - 1
            c = (numbers[1] if len(numbers) > 1 and numbers[1] else 1) - 1
            self.row, self.col = min(max(r, 0), self.rows - 1), min(max(c, 0), self.cols - 1)
        elif final == "K":
            for c in range(self.col, self.cols):
                self.grid[self.row][c] = " "
        elif final == "J" and numbers[0] == 2:
            self.grid = [[" "] * self.cols for _ in range(self.rows)]

    def lines(self):
        return ["".join(r).rstrip() for r in self.grid]

    def text(self):
        return "\n".join(self.lines())


class Session:
    """The program on a pty; `stdout_pipe` sends its standard output into a pipe."""

    def __init__(self, program, rows=25, cols=80, term="xterm", stdout_pipe=False, args=("0",),
                 display=None, environment=None):
        self.folder = tempfile.mkdtemp(prefix="veskal-terminal-")
        self.master, self.slave = pty.openpty()
        self.set_size(rows, cols, signal_child=False)
        self.emulator = Emulator(rows, cols)
        self.before = termios.tcgetattr(self.slave)
        env = dict(os.environ, TERM=term, LC_ALL="C.UTF-8")
        env.pop("LANG", None)
        # No window, unless a display is named: a graph shows on the terminal.
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        # Further changes: a name given None is taken out.
        for name, value in (environment or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.pipe_text = b""
        out = subprocess.PIPE if stdout_pipe else self.slave
        self.proc = subprocess.Popen([program, *args], stdin=self.slave, stdout=out,
                                     stderr=self.slave, cwd=self.folder, env=env,
                                     start_new_session=True)
        self.raw = b""
        self.pipe_open = stdout_pipe

    def set_size(self, rows, cols, signal_child=True):
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        if signal_child:
            self.emulator.resize(rows, cols)
            self.proc.send_signal(signal.SIGWINCH)

    def type(self, keys):
        os.write(self.master, keys.encode() if isinstance(keys, str) else keys)

    def pump(self, timeout):
        fds = [self.master] + ([self.proc.stdout] if self.pipe_open else [])
        ready, _, _ = select.select(fds, [], [], max(timeout, 0))
        for fd in ready:
            if fd is self.master:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                self.raw += data
                self.emulator.feed(data)
            else:
                data = os.read(self.proc.stdout.fileno(), 65536)
                self.pipe_text += data
                self.pipe_open = bool(data)
        return bool(ready)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + DEADLINE
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %s; screen:\n%s\npipe: %r" %
                                     (what, self.emulator.text(), self.pipe_text[-2000:]))
            self.pump(min(left, 0.2))

    def enter_until(self, condition, what):
        """Types Enter, and again each second until `condition` holds: the
        graph screen shows no prompt, and an Enter that comes before the
        program waits for a key is typed ahead, which the line prompt drops."""
        deadline = time.monotonic() + DEADLINE
        while True:
            self.type("\r")
            retry = min(time.monotonic() + 1.0, deadline)
            while time.monotonic() < retry:
                if condition():
                    return
                self.pump(0.1)
            if condition():
                return
            if time.monotonic() >= deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s" %
                                     (what, self.emulator.text()))

    def wait_screen(self, pattern):
        regex = re.compile(pattern, re.M)
        self.wait_for(lambda: regex.search(self.emulator.text()), repr(pattern))

    def wait_exit(self):
        deadline = time.monotonic() + DEADLINE
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; screen:\n" + self.emulator.text())
            self.pump(0.1)
        while self.pump(0):
            pass
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        for fd in (self.master, self.slave):
            os.close(fd)
        shutil.rmtree(self.folder, ignore_errors=True)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


PROMPT = r"^>$"


def test_80x24_shows_the_rows_with_the_cursor(program):
    s = Session(program, rows=24, cols=80)
    try:
        s.wait_screen(r"^ENHANCED VESKAL V4\.45$")
        s.wait_screen(PROMPT)
        # 30 printed lines: the 25-row screen scrolls; the 24 rows shown are
        # the bottom ones, with the prompt and its cursor.
        s.type("for i = 1 to 30 | print i | next\r")
        s.wait_screen(r"^ 3\.00000E\+01\n>$")
        check(s.emulator.lines()[-1] == ">", s.emulator.text())
        check(s.emulator.row == 23 and s.emulator.col == 1, (s.emulator.row, s.emulator.col))
    finally:
        s.close()


def test_resize_keeps_running_with_a_notice(program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        s.set_size(12, 60)
        s.wait_screen(r"VESKAL needs 80 x 24, has 60 x 12")
        s.type("print 5\r")
        s.wait_screen(r"^ 5\.00000E\+00$")
        check(s.proc.poll() is None, "the program ended")
        s.set_size(30, 100)
        s.wait_for(lambda: "VESKAL needs" not in s.emulator.text(), "the notice to go")
        s.wait_screen(r"^>print 5\n 5\.00000E\+00\n>$")
        # Nothing of the small picture is left beyond the 80 columns.
        check(all(len(line) <= 80 for line in s.emulator.lines()), s.emulator.text())
    finally:
        s.close()


def test_paste_is_typed_ahead_input_and_scrolls_into_the_scrollback(program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        check(s.emulator.modes.get(2004), "bracketed paste is not on")
        s.type("\x1b[200~10 for i = 1 to 40\r20 print i\r30 next\rrun\rlist\r\x1b[201~")
        s.wait_screen(r"^ +30 +next\n\n>$")
        everything = s.emulator.scrollback + s.emulator.lines()
        values = [line for line in everything if re.match(r"^ \d\.\d{5}E\+\d\d$", line)]
        expected = [" %.5fE+%02d" % (i / 10 ** len(str(i)) * 10, len(str(i)) - 1)
                    for i in range(1, 41)]
        check(values == expected, "printed values: %r" % values)
        # The run went to its end (a stop at once would name line 0).
        stops = [line for line in everything if "Stopped" in line]
        check(stops == ["  Stopped at Line 30"], "\n".join(everything))
        # A key typed by hand still stops a run.
        s.type("10 go to 10\rrun\r")
        s.wait_screen(r"^>run$")
        s.type("x")
        s.wait_screen(r"^  Stopped at Line 10$")
    finally:
        s.close()


def test_a_lone_escape_is_one_visible_key(program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        s.type("\x1b")
        s.wait_screen("^>\u2190$")
        s.type("print 3\r")
        s.wait_screen("^>\u2190print 3\n\nError 1:")
        check(" 3.00000E+00" not in s.emulator.text(), s.emulator.text())
    finally:
        s.close()


def test_output_into_a_pipe_reads_raw_keys(program):
    s = Session(program, stdout_pipe=True)
    try:
        s.wait_for(lambda: s.pipe_text.endswith(b">"), "the prompt in the pipe")
        s.type("print 2\r")
        s.wait_for(lambda: b" 2.00000E+00\n>" in s.pipe_text, "the value")
        s.type("\x1b[18~")  # F7
        s.wait_for(lambda: s.pipe_text.endswith(b">list\n>"), "F7 as list")
        check(s.pipe_text.count(b"print 2") == 1, s.pipe_text)
        check(b"^[" not in s.pipe_text and b"\x1b" not in s.pipe_text, s.pipe_text)
        s.type("bye\r")
        check(s.wait_exit() == 0, "exit status")
        # The terminal itself shows no echo: only the paste marks went there.
        check(s.raw == b"\x1b[?2004h\x1b[?2004l", s.raw)
        check(termios.tcgetattr(s.slave) == s.before, "terminal mode not given back")
    finally:
        s.close()


def test_a_dumb_terminal_gets_the_character_stream(program):
    s = Session(program, term="dumb", environment={"PAGER": "cat"})
    try:
        s.wait_for(lambda: s.raw.endswith(b">"), "the prompt")
        s.type("print 4\r")
        s.wait_for(lambda: s.raw.endswith(b">print 4\r\n 4.00000E+00\r\n>"), "the value")
        s.type("\x1b[18~")
        s.wait_for(lambda: s.raw.endswith(b">list\r\n>"), "F7 as list")
        # The page between help's reverse video, which a plain stream leaves out.
        with open(os.path.join(s.folder, "0"), "w") as f:
            f.write("page zero\n")
        s.type("help\r")
        s.wait_for(lambda: s.raw.endswith(b">help\r\n\r\npage zero\r\n\r\n>"), "the page")
        check(b"\x1b" not in s.raw, s.raw)
    finally:
        s.close()


def test_an_overlong_line_takes_its_rest_with_it(program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        s.type("x" * 176 + "20 z=5\r")
        s.wait_screen(r"^Error 12")
        s.wait_screen(PROMPT)
        s.type("list\rprint 9\r")
        s.wait_screen(r"^>list\n>print 9\n 9\.00000E\+00\n>$")
        check("z=5" not in s.emulator.text(), s.emulator.text())
    finally:
        s.close()


def test_terminal_given_back_after_bye(program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        s.type("bye\r")
        check(s.wait_exit() == 0, "exit status")
        lines = s.emulator.lines()
        box = " " + "*" * 45
        check(lines[0:3] == [box, " ***  your program is saved in DOVIZO.LST  ***", box],
              s.emulator.text())
        check(s.emulator.row == 3 and s.emulator.col == 0, (s.emulator.row, s.emulator.col))
        check(not s.emulator.modes.get(2004) and s.emulator.modes.get(25), s.emulator.modes)
        check(termios.tcgetattr(s.slave) == s.before, "terminal mode not given back")
    finally:
        s.close()


def test_terminal_given_back_after_sigterm(program):
    s = Session(program)
    try:
        s.wait_screen(PROMPT)
        s.type("10 go to 10\rrun\r")
        s.wait_screen(r"^>run$")
        s.proc.send_signal(signal.SIGTERM)
        s.wait_exit()
        s.wait_screen(r"your program is saved in DOVIZO\.LST")
        check(not s.emulator.modes.get(2004) and s.emulator.modes.get(25), s.emulator.modes)
        check(termios.tcgetattr(s.slave) == s.before, "terminal mode not given back")
        with open(os.path.join(s.folder, "DOVIZO.LST")) as f:
            check("go to" in f.read(), "the exit listing")
    finally:
        s.close()


def test_backspace_at_the_para_prompt(program):
    s = Session(program, args=())
    try:
        s.wait_screen(r"^PARA:$")
        s.type("12\x7f")
        s.wait_screen(r"^PARA: 1$")
        s.type("\x7f\x7f3")  # nothing more to erase: the prompt stays
        s.wait_screen(r"^PARA: 3$")
        s.type("\r")
        s.wait_screen(r"^ENHANCED VESKAL V4\.45$")
    finally:
        s.close()


def help_with_fake_pager(program, name, environment, wait_for=None):
    """Types `help` with a script `name` in a scratch folder standing for the
    pager: it records its arguments and writes a line. `environment(folder)`
    gives the changes to the program's environment that make it the pager;
    `wait_for`, when given, is what else must show before Enter returns to
    the prompt. Returns the arguments, one a line."""
    folder = tempfile.mkdtemp(prefix="veskal-pager-")
    try:
        pager = os.path.join(folder, name)
        with open(pager, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" > pager.args\necho FAKE PAGER RAN\n')
        os.chmod(pager, 0o755)
        s = Session(program, environment=environment(folder))
        try:
            with open(os.path.join(s.folder, "0"), "w") as f:
                f.write("page zero\n")
            s.wait_screen(PROMPT)
            s.type("help\r")
            s.wait_for(lambda: b"FAKE PAGER RAN" in s.raw, "the pager")
            if wait_for:
                s.wait_for(lambda: wait_for in s.raw, repr(wait_for))
            s.type("\r")
            s.wait_screen(PROMPT)
            with open(os.path.join(s.folder, "pager.args")) as f:
                return f.read()
        finally:
            s.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_help_runs_the_pager_without_a_shell(program):
    # $PAGER is split into words, not given to a shell: the `;` reaches the
    # pager as an argument of its own.
    args = help_with_fake_pager(
        program, "pager.sh", lambda folder: {"PAGER": os.path.join(folder, "pager.sh") + " -s ;"})
    check(args == "-s\n;\n0\n", "pager arguments: %r" % args)


def test_help_without_pager_runs_more_to_the_end_of_the_page(program):
    # Without $PAGER, more is told to end at the end of the file: the return
    # prompt is the one pause after a short page.
    args = help_with_fake_pager(
        program, "more",
        lambda folder: {"PAGER": None, "PATH": folder + os.pathsep + os.environ["PATH"]},
        wait_for=b"[Press a key to return to VESKAL]")
    check(args == "-e\n0\n", "more's arguments: %r" % args)


def test_help_with_less_returns_on_q_alone(program):
    # less waits at the end of the page itself: its q returns to VESKAL,
    # without a second key for the return prompt.
    if not shutil.which("less"):
        print("     (no less: left out)")
        return
    s = Session(program, environment={"PAGER": "less", "LESS": None, "LESSOPEN": None,
                                      "LESSCLOSE": None, "LESSHISTFILE": "-"})
    try:
        with open(os.path.join(s.folder, "0"), "w") as f:
            f.write("page zero\n")
        s.wait_screen(PROMPT)
        s.type("help\r")
        s.wait_screen(r"^page zero$")
        s.type("q")
        s.wait_screen(r"^>help\n(\n)*>$")
        check(b"Press a key" not in s.raw, s.emulator.text())
        s.type("print 6\r")
        s.wait_screen(r"^ 6\.00000E\+00\n>$")
    finally:
        s.close()


def test_stream_output_is_sent_while_a_program_runs(program):
    folder = tempfile.mkdtemp(prefix="veskal-stream-")
    proc = subprocess.Popen([program, "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, cwd=folder)
    try:
        proc.stdin.write(b"10 print 8\n20 go to 20\nrun\n")
        proc.stdin.flush()
        seen = b""
        deadline = time.monotonic() + DEADLINE
        while b" 8.00000E+00" not in seen:
            left = deadline - time.monotonic()
            check(left > 0, "nothing came while the program ran: %r" % seen)
            ready, _, _ = select.select([proc.stdout], [], [], left)
            if ready:
                data = os.read(proc.stdout.fileno(), 65536)
                check(data, "the output ended: %r" % seen)
                seen += data
        check(proc.poll() is None, "the program is still running")
    finally:
        proc.kill()
        proc.wait()
        proc.stdin.close()
        proc.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


def run_tests(names, *args):
    """Runs every test_ function among `names` (a module's globals), each
    with as many of `args` as it takes; 1 if any failed, else 0."""
    failures = 0
    for name, f in [(n, f) for n, f in names.items() if n.startswith("test_")]:
        try:
            f(*args[:f.__code__.co_argcount])
            print("ok   " + name)
        except Exception:
            failures += 1
            print("FAIL " + name)
            traceback.print_exc()
    return 1 if failures else 0


def main():
    return run_tests(globals(), os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
