#!/usr/bin/env python3
"""What users of shells and scripts expect of the real program.

`terminal`: at a terminal (a tmux pane on a server of this test's own) the
line prompt edits the line, Up brings back the lines of this session and
of the one before it (kept in the history file of a HOME of the test's
own), and Ctrl-D on an empty line ends the session as `bye` does. Every
step waits, with a deadline, for what the pane or the files must show.

`status`: the exit status of piped sessions with and without an error,
and with --bail.

Usage: habits_test.py PATH-TO-VESKAL terminal|status
Exits 77 (skipped) for `terminal` when tmux is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

DEADLINE = float(os.environ.get("VESKAL_TEST_DEADLINE", "20"))  # seconds; generous for a sanitizer build
SKIPPED = 77


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(condition, what):
    """Polls `condition` until it gives something true; fails at the deadline."""
    deadline = time.monotonic() + DEADLINE
    while True:
        value = condition()
        if value:
            return value
        check(time.monotonic() < deadline, "no %s within %g s" % (what, DEADLINE))
        time.sleep(0.02)


class Pane:
    """The program in a tmux pane of 80 x 24 on a server of its own; its
    exit status goes to a file once it ends."""

    def __init__(self, program, folder, home, server):
        self.server = server
        self.status_file = os.path.join(folder, "exit-status")
        if os.path.exists(self.status_file):
            os.remove(self.status_file)
        command = "'%s' 0; echo $? > '%s'" % (program, self.status_file)
        self.tmux("new-session", "-d", "-x", "80", "-y", "24", "-c", folder,
                  "-e", "HOME=" + home, "-e", "TERM=xterm", "sh", "-c", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.server, "-f", "/dev/null"] + list(args),
                              capture_output=True, text=True, timeout=DEADLINE)

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def rows(self):
        return [row.rstrip() for row in self.screen().split("\n")]

    def keys(self, *keys):
        """Sends the keys in one command, so that they come as one burst:
        text as its characters (none of it reads as a key's name), Key
        objects by tmux's names."""
        self.tmux("send-keys", *[k if isinstance(k, str) else k.name for k in keys])

    def wait_prompt(self, text=""):
        """Waits until the last row in use is the prompt followed by `text`."""
        def ready():
            rows = [r for r in self.rows() if r]
            return rows and rows[-1] == ">" + text
        wait_for(ready, "prompt %r (the pane shows %r)" % (">" + text, self.screen()))

    def wait_text(self, text, count=1):
        wait_for(lambda: self.screen().count(text) >= count,
                 "%r %d times (the pane shows %r)" % (text, count, self.screen()))

    def exit_status(self):
        def status():
            if not os.path.exists(self.status_file):
                return None
            with open(self.status_file) as f:
                text = f.read().strip()
            return text or None
        return int(wait_for(status, "end of the program"))


class Key:
    def __init__(self, name):
        self.name = name


LEFT, RIGHT, UP, DOWN = Key("Left"), Key("Right"), Key("Up"), Key("Down")
HOME, END, DEL, BACKSPACE = Key("Home"), Key("End"), Key("DC"), Key("BSpace")
ENTER, CTRL_D = Key("Enter"), Key("C-d")


def line(pane, *keys):
    """Types the keys of one line once the prompt waits for them: a key
    that comes while the program is busy is typed ahead and dropped."""
    pane.wait_prompt()
    pane.keys(*keys)


def test_terminal(program):
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="veskal-habits-")
    home = os.path.join(root, "home")
    work = os.path.join(root, "work")
    os.mkdir(home)
    os.mkdir(work)
    # The server's socket lies in the scratch folder, which goes with it.
    server = os.path.join(root, "tmux.sock")
    history = os.path.join(home, ".veskal_history")
    try:
        pane = Pane(program, work, home, server)
        pane.wait_text("ENHANCED VESKAL")
        # Left, Home and End move the cursor; the typed characters go in at it.
        line(pane, "print 12", LEFT, LEFT, "3", HOME, "x=4|", END, "5")
        pane.wait_prompt("x=4|print 3125")  # the screen shows the line as edited
        pane.keys(ENTER)
        pane.wait_text(" 3.12500E+03")
        # Backspace takes the character before the cursor, Del the one under it.
        line(pane, "print 789", LEFT, BACKSPACE, DEL, ENTER)
        pane.wait_text(" 7.00000E+00")
        # Up twice: the line before the last, as it was entered.
        line(pane, UP, UP)
        pane.wait_prompt("x=4|print 3125")
        pane.keys(ENTER)
        pane.wait_text(" 3.12500E+03", 2)
        # Down after Up gives back what was being typed.
        line(pane, "print 1/", UP, DOWN, "0", ENTER)
        pane.wait_text("Error 5: attempt to divide by zero")
        # Ctrl-D on an empty line ends the session as `bye` does: the exit
        # listing is written; an error at a terminal leaves the status 0.
        line(pane, "10 x=1", ENTER)
        line(pane, CTRL_D)
        check(pane.exit_status() == 0, "the session ended with status 0")
        with open(os.path.join(work, "DOVIZO.LST")) as f:
            check("x=1" in f.read(), "the exit listing holds line 10")
        with open(history) as f:
            first = f.read()
        check(first == "x=4|print 3125\nprint 7\nx=4|print 3125\nprint 1/0\n10 x=1\n",
              "the history file holds the lines entered: %r" % first)

        # The next session brings them back, newest first.
        pane = Pane(program, work, home, server)
        pane.wait_text("ENHANCED VESKAL")
        line(pane, UP)
        pane.wait_prompt("10 x=1")
        pane.keys(UP, UP)
        pane.wait_prompt("x=4|print 3125")
        pane.keys(UP, ENTER)
        pane.wait_text(" 7.00000E+00")
        line(pane, "bye", ENTER)
        check(pane.exit_status() == 0, "bye ends with status 0")
        with open(history) as f:
            second = f.read()
        check(second == first + "print 7\nbye\n",
              "the second session's lines follow the first's: %r" % second)
    finally:
        subprocess.run(["tmux", "-S", server, "kill-server"], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)
    return 0


def piped(program, args, script, folder):
    done = subprocess.run([program] + args, input=script.encode(), capture_output=True,
                          cwd=folder, timeout=DEADLINE, env=dict(os.environ, HOME=folder))
    return done.returncode, done.stdout.decode("latin-1")


def test_status(program):
    # (arguments, the piped input, the status, text the output must show,
    # text it must not show, text the exit listing must hold)
    cases = [
        (["0"], "x=1\nprint x\nbye\n", 0, " 1.00000E+00", "Error", None),
        (["0"], "print 1/0\nprint 2\n", 3, " 2.00000E+00", None, None),
        (["0"], "print 1/0\nx=2\nbye\n", 3, "Error 5", None, None),
        (["0"], "10 x = 1\n20 STOP\nrun\nbye\n", 0, "Stopped at Line 20", "Error", None),
        (["0"], "10 x=1\nprint 1/0\n", 3, "Error 5", None, "x=1"),
        (["--bail", "0"], "10 x=5\nprint 1/0\n20 y=1\nprint 2\n", 3, "Error 5",
         " 2.00000E+00", "x=5"),
        (["--bail", "0"], "10 STOP\nrun\nprint 2\n", 0, " 2.00000E+00", None, None),
        (["0", "--bail"], "nonsense\nprint 2\n", 3, "Error 1", " 2.00000E+00", None),
        (["--bail", "1"], "print 2\n", 3, "Error 11", " 2.00000E+00", None),
    ]
    failures = []
    for args, script, status, shown, hidden, listed in cases:
        folder = tempfile.mkdtemp(prefix="veskal-status-")
        try:
            code, out = piped(program, args, script, folder)
            what = "%s with %r" % (" ".join(args), script)
            try:
                check(code == status, "%s: status %d, not %d\n%s" % (what, code, status, out))
                check(shown in out, "%s: %r is missing\n%s" % (what, shown, out))
                check(hidden is None or hidden not in out, "%s: %r shown\n%s" % (what, hidden, out))
                if listed is not None:
                    with open(os.path.join(folder, "DOVIZO.LST")) as f:
                        listing = f.read()
                    check(listed in listing and "y=1" not in listing,
                          "%s: the exit listing %r" % (what, listing))
                check(not os.path.exists(os.path.join(folder, ".veskal_history")),
                      "%s: a piped session keeps no history" % what)
            except AssertionError as e:
                failures.append(str(e))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    # A mistyped option is refused before the session starts; a negative
    # number is still a start-up argument.
    for args, status, said in [(["--bial", "0"], 2, "--bial"), (["-x"], 2, "-x"),
                               (["-1"], 0, None)]:
        folder = tempfile.mkdtemp(prefix="veskal-status-")
        try:
            done = subprocess.run([program] + args, input=b"print 2\nbye\n",
                                  capture_output=True, cwd=folder, timeout=DEADLINE,
                                  env=dict(os.environ, HOME=folder))
            err = done.stderr.decode("latin-1")
            out = done.stdout.decode("latin-1")
            what = " ".join(args)
            try:
                check(done.returncode == status, "%s: status %d, not %d" % (what, done.returncode,
                                                                            status))
                if said is None:
                    check(" 2.00000E+00" in out, "%s: the session did not run\n%s" % (what, out))
                else:
                    check(said in err and "--help" in err, "%s: stderr %r" % (what, err))
                    check(out == "" and not os.listdir(folder),
                          "%s: the session started (%r, %r)" % (what, out, os.listdir(folder)))
            except AssertionError as e:
                failures.append(str(e))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    check(not failures, "\n\n".join(failures))
    return 0


def main():
    program = os.path.abspath(sys.argv[1])
    test = {"terminal": test_terminal, "status": test_status}[sys.argv[2]]
    try:
        result = test(program)
    except Exception:
        traceback.print_exc()
        return 1
    print("ok   " + sys.argv[2] if result == 0 else "skipped " + sys.argv[2])
    return result


if __name__ == "__main__":
    sys.exit(main())
