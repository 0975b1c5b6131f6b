#!/usr/bin/env python3
"""The real program in a real terminal emulator: tmux, on a private server
of its own (its socket in a scratch folder), with a long history, so that the terminal's scrollback can be
read back (capture-pane). Each check waits, with a deadline, for the text
it expects. Usage: tmux_test.py PATH-TO-VESKAL"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_test import DEADLINE, check, run_tests  # noqa: E402


class Tmux:
    """The program alone in a tmux window of `cols` x `rows`, on a server
    that no other test shares; close() ends the server."""

    def __init__(self, program, rows=24, cols=80, history=10000, args=("0",)):
        self.folder = tempfile.mkdtemp(prefix="veskal-tmux-")
        # The server's socket lies in the scratch folder, which goes with it.
        self.socket = os.path.join(self.folder, "tmux")
        env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")
        for name in ("LANG", "DISPLAY", "WAYLAND_DISPLAY", "TMUX"):
            env.pop(name, None)
        self.env = env
        # One command line, so that the history limit holds for the
        # program's window too, and the pane stays when the program ends.
        self.tmux("start-server", ";", "set-option", "-g", "history-limit", str(history), ";",
                  "set-option", "-g", "remain-on-exit", "on", ";",
                  "new-session", "-d", "-s", "t", "-x", str(cols), "-y", str(rows),
                  "-c", self.folder, program, *args)
        self.pid = int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}"))

    def tmux(self, *words):
        result = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *words],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=DEADLINE)
        check(result.returncode == 0, "tmux %s: %s" % (" ".join(words), result.stderr))
        return result.stdout.decode("utf-8", "replace")

    def type_line(self, line):
        self.tmux("send-keys", "-t", "t", "-l", line)
        self.tmux("send-keys", "-t", "t", "Enter")

    def screen(self):
        return self.tmux("capture-pane", "-t", "t", "-p").split("\n")

    def everything(self):
        """The scrollback and the screen, oldest row first."""
        return self.tmux("capture-pane", "-t", "t", "-p", "-S", "-").split("\n")

    def wait_for(self, condition, what, lines=None):
        lines = lines or self.screen
        deadline = time.monotonic() + DEADLINE
        pause = 0.01
        while True:
            text = lines()
            if condition(text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s" %
                                     (what, "\n".join(self.screen())))
            time.sleep(pause)  # between two looks at the pane, not a wait for the program
            pause = min(pause * 2, 0.2)

    def wait_screen(self, pattern):
        regex = re.compile(pattern, re.M)
        return self.wait_for(lambda text: regex.search("\n".join(text)), repr(pattern))

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE)
        # The program ends on the hang-up with its exit listing, in the folder.
        deadline = time.monotonic() + DEADLINE
        pause = 0.01
        while time.monotonic() < deadline:
            try:
                os.kill(self.pid, 0)
            except OSError:
                break
            time.sleep(pause)  # between two looks at the process
            pause = min(pause * 2, 0.2)
        shutil.rmtree(self.folder, ignore_errors=True)


PROMPT = r"^>$"
VALUE_ROW = re.compile(r"^ (\d\.\d{5}E[+-]\d\d)  ")


def test_a_long_listing_reaches_the_scrollback_whole(program):
    """2001 listed rows at 80 x 24, written faster than the screen is drawn:
    every one scrolls into the terminal's scrollback, once and in order."""
    t = Tmux(program, rows=24, cols=80)
    try:
        t.wait_screen(PROMPT)
        for line in ("10 x=1 | v=0 | TMAX=20 | NN=2001 | irule 3 | DT=0.01", "20 drun",
                     "30 STOP", "40 DYNAMIC", "50 d/dt x = v", "60 d/dt v = -x - 0.2*v",
                     "70 type x, v", "run"):
            t.type_line(line)
        t.wait_screen(r"^  Stopped at Line 30\n\n>$")
        rows = t.wait_for(lambda text: True, "the scrollback", lines=t.everything)
        times = [m.group(1) for m in map(VALUE_ROW.match, rows) if m]
        # The communication times are i * TMAX / (NN - 1).
        expected = ["%.5E" % (i / 100) for i in range(2001)]
        check(times == expected,
              "%d listed rows; the first missing: %s" %
              (len(times), next((e for e in expected if e not in set(times)), None)))
    finally:
        t.close()


def main():
    if not shutil.which("tmux"):
        print("     (no tmux: left out)")
        return 0
    return run_tests(globals(), os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
