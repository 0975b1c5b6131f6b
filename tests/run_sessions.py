#!/usr/bin/env python3
"""Session transcripts: each tests/sessions/NAME.in is piped into the program
(started with the argument in its first line "#! args"), and what the screen
shows is compared with NAME.out. Lines of the date and time are masked."""
import os
import re
import subprocess
import sys
import tempfile

DATE = re.compile(r"^     \d\d/\d\d/\d{4}     [ \d]\d:[ \d]\d$")


def normalise(text):
    lines = text.split("\n")
    return "\n".join("     <date>     <time>" if DATE.match(l) else l for l in lines)


def main():
    program, folder = sys.argv[1], sys.argv[2]
    failures = 0
    names = sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".in"))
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
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        actual = normalise(result.stdout.decode("latin-1"))
        if actual != expected:
            failures += 1
            print(f"FAIL {name}")
            import difflib
            for line in difflib.unified_diff(expected.split("\n"), actual.split("\n"),
                                             "expected", "actual", lineterm=""):
                print("   " + line)
        else:
            print(f"ok   {name}")
    print(f"{len(names) - failures} of {len(names)} sessions pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
