#!/usr/bin/env python3
"""The sweep of examples/sweep: six stream-mode sessions of the damped
oscillator x'' + 2 z x' + x = 0 (x = 1, v = 0 at t = 0) run side by side by
GNU parallel, gathered into table.txt and overlay.png. Every row of the
table must follow the oscillator's mathematics: with w = sqrt(1 - z^2),
x(t) = exp(-z t) (cos w t + z/w sin w t), the first zero at
(pi - atan(w/z))/w, the first minimum -exp(-z pi/w) at pi/w.

Usage: sweep_test.py PROGRAM SWEEP_FOLDER. Exit 77 (skipped) without GNU
parallel."""
import math
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def exact(z, t):
    w = math.sqrt(1 - z * z)
    return math.exp(-z * t) * (math.cos(w * t) + z / w * math.sin(w * t))


def main():
    program, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("parallel") is None:
        print("SKIPPED: GNU parallel is not installed (apt-get install parallel)")
        return SKIPPED
    sys.dont_write_bytecode = True
    sys.path.insert(0, folder)
    import gather

    with open(os.path.join(folder, "values.txt")) as f:
        values = [float(v) for v in f.read().split()]
    problems = []
    with tempfile.TemporaryDirectory() as work:
        # As the README writes it: the output folder and the program named
        # relative to the folder the sweep starts in, which is not where the
        # sessions run.
        out = os.path.join(work, "out")
        result = subprocess.run([os.path.join(folder, "sweep.sh"), "out"], cwd=work,
                                env=dict(os.environ, VESKAL=os.path.relpath(program, work)),
                                capture_output=True, text=True, timeout=50)
        if result.returncode != 0:
            print(result.stdout, result.stderr)
            return 1
        # One folder per session, each with its own stash file and graph.
        for v in values:
            session = os.path.join(out, "z-%s" % ("%g" % v))
            for name in ("SWEEP.TIM", "SWEEP-001.png"):
                if not os.path.isfile(os.path.join(session, name)):
                    problems.append("%s: no %s" % (session, name))
        with open(os.path.join(out, "table.txt")) as f:
            lines = f.read().splitlines()
        header, rows = lines[0].split(), [line.split() for line in lines[1:]]
        if [float(r[0]) for r in rows] != sorted(values):
            problems.append("rows %s, values %s" % ([r[0] for r in rows], values))
        for r in rows:
            row = dict(zip(header, r))
            z = float(row["z"])
            w = math.sqrt(1 - z * z)
            # TMAX 10 and NN 1001: a point every 0.01.
            want = {"points": 1001, "t_end": 10.0, "x_end": exact(z, 10.0),
                    "t_zero": (math.pi - math.atan(w / z)) / w,
                    "t_min": math.pi / w, "x_min": -math.exp(-z * math.pi / w)}
            tolerance = {"points": 0, "t_end": 1e-4, "x_end": 1e-4, "t_zero": 1e-3,
                         "t_min": 0.006, "x_min": 1e-4}
            for key, expected in want.items():
                got = float(row[key])
                if abs(got - expected) > tolerance[key]:
                    problems.append("z=%g %s: %s, expected %.5f" % (z, key, row[key], expected))
        # The overlay: the size of a graph, and every session's colour in it.
        width, height, _, _ = gather.read_png(os.path.join(out, "overlay.png"))
        if (width, height) != (640, 200):
            problems.append("overlay is %dx%d" % (width, height))
        seen = overlay_colours(os.path.join(out, "overlay.png"), width, height)
        for name, rgb in gather.COLOURS[:len(values)]:
            if rgb not in seen:
                problems.append("no %s curve in the overlay" % name)
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print("ok   %d sessions, table and overlay" % len(values))
    return 1 if problems else 0


def overlay_colours(path, width, height):
    """The colours of an 8-bit RGB PNG without filters (as gather.py writes it)."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        if data[pos + 4:pos + 8] == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 3 * width
    colours = set()
    for y in range(height):
        line = raw[y * stride + 1:(y + 1) * stride]
        for x in range(width):
            colours.add(tuple(line[3 * x:3 * x + 3]))
    return colours


if __name__ == "__main__":
    sys.exit(main())
