#!/usr/bin/env python3
"""Session transcripts: each tests/sessions/NAME.in is piped into the program
(started with the arguments of its first line "#! args", else with 0) in a
fresh folder, and what the screen shows is compared with NAME.out. Files in
NAME.files/ are put into the folder first; files in NAME.expect/ must be in
the folder afterwards with that content. Date and time lines are masked.

Usage: run_sessions.py PROGRAM FOLDER [NAME...]; without names every
transcript in FOLDER runs."""
import os
import re
import subprocess
import sys
import tempfile

DATE = re.compile(r"^     [ \d]\d/[ \d]\d/\d{4}     [ \d]\d:[ \d]\d$")
JOURNAL_DATE = re.compile(r"^--------  [ \d]\d/[ \d]\d/\d{4}  [ \d]\d:[ \d]\d$")


def normalise(text):
    lines = text.split("\n")
    out = []
    for line in lines:
        if DATE.match(line):
            line = "     <date>     <time>"
        elif JOURNAL_DATE.match(line):
            line = "--------  <date>  <time>"
        out.append(line)
    return "\n".join(out)


def main():
    program, folder = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = 0
    names = sys.argv[3:] or sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".in"))
    for name in names:
        with open(os.path.join(folder, name + ".in"), "rb") as f:
            script = f.read()
        args = ["0"]
        if script.startswith(b"#!"):
            first, _, script = script.partition(b"\n")
            args = first[2:].decode().split()
        expected_path = os.path.join(folder, name + ".out")
        with open(expected_path, encoding="latin-1") as f:
            expected = f.read()
        with tempfile.TemporaryDirectory() as work:
            setup = os.path.join(folder, name + ".files")
            if os.path.isdir(setup):
                for fn in os.listdir(setup):
                    with open(os.path.join(setup, fn), "rb") as src, open(os.path.join(work, fn), "wb") as dst:
                        dst.write(src.read())
            result = subprocess.run([program] + args, input=script, cwd=work,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            actual = normalise(result.stdout.decode("latin-1"))
            file_problems = []
            expect_dir = os.path.join(folder, name + ".expect")
            if os.path.isdir(expect_dir):
                for fn in sorted(os.listdir(expect_dir)):
                    # Byte for byte: no line ends are translated.
                    with open(os.path.join(expect_dir, fn), encoding="latin-1", newline="") as f:
                        want = f.read()
                    path = os.path.join(work, fn)
                    if not os.path.exists(path):
                        file_problems.append(f"{fn}: missing")
                        continue
                    with open(path, encoding="latin-1", newline="") as f:
                        got = normalise(f.read())
                    if got != want:
                        file_problems.append(f"{fn}: differs\n--- expected\n{want!r}\n--- actual\n{got!r}")
        if actual != expected or file_problems:
            failures += 1
            print(f"FAIL {name}")
            import difflib
            for line in difflib.unified_diff(expected.split("\n"), actual.split("\n"),
                                             "expected", "actual", lineterm=""):
                print("   " + line)
            for problem in file_problems:
                print("   " + problem)
        else:
            print(f"ok   {name}")
    print(f"{len(names) - failures} of {len(names)} sessions pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
