#!/usr/bin/env python3
"""The example programs of examples/: each NAME.SRC is copied into a scratch
folder of its own and run in the real program in stream mode, twice: loaded
with `load`, and read at start-up as DOVIZO.LST (argument 1). Each time the
figures it shows, types or stashes are checked against the mathematics of
its model: closed-form solutions, conserved quantities, recurrences and
definitions. The tolerances come from the integration rule's step, the
spacing of the communication points and the six digits of the REAL form,
as each check says.

Usage: examples_test.py PROGRAM EXAMPLES_FOLDER [NAME...]; without names
every example in the folder runs. Every example must have a check here: a
NAME without one fails."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

NUMBER = r"[ -]\d\.\d{5}E[+-]\d\d"
# One line of a `type` listing: t, four blanks, then each value and two blanks.
TYPE_LINE = re.compile(r"^(" + NUMBER + r")    ((?:" + NUMBER + r"  )+)$")
DEADLINE = 30


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def close(actual, wanted, tolerance, what):
    expect(abs(actual - wanted) <= tolerance,
           f"{what}: {actual!r}, wanted {wanted!r} within {tolerance:g}")


class Session:
    """One session of the program in a scratch folder that holds the example."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="veskal-example-")
        self.screen = ""

    def run(self, program, examples, name, keys, startup=False):
        """Loads the example with `load`, or (startup) reads it at start-up as
        DOVIZO.LST, then types `run` and the keys."""
        source = os.path.join(examples, name + ".SRC")
        if startup:
            shutil.copy(source, self.path("DOVIZO.LST"))
            args, script = ["1"], ""
        else:
            shutil.copy(source, self.folder)
            args, script = ["0"], f"load '{name}'\n"
        script += "run\n" + "".join(k + "\n" for k in keys) + "bye\n"
        result = subprocess.run([program] + args, input=script.encode("latin-1"), cwd=self.folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE)
        self.screen = result.stdout.decode("latin-1")
        expect(result.returncode == 0, f"the program ended with {result.returncode}")
        expect("Error " not in self.screen, "the session reports an error:\n" + self.screen)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def stash(self, name, width):
        """The records of a stash file: t and then `width` - 1 values each."""
        with open(self.path(name), "rb") as f:
            data = f.read()
        expect(len(data) % (4 * width) == 0, f"{name}: {len(data)} bytes is not whole records")
        values = struct.unpack(f"<{len(data) // 4}f", data)
        return [values[i:i + width] for i in range(0, len(values), width)]

    def after(self, label):
        """The REAL numbers after `label` on the line that starts with it."""
        for line in self.screen.split("\n"):
            if line.startswith(label):
                return [float(n) for n in re.findall(NUMBER, line[len(label):])]
        raise Failure(f"no line starting {label!r}:\n{self.screen}")

    def listings(self):
        """Every `type` listing of the session: a list of rows (t, values...)."""
        runs, rows = [], []
        for line in self.screen.split("\n"):
            match = TYPE_LINE.match(line)
            if match:
                rows.append((float(match.group(1)),) + tuple(float(n) for n in match.group(2).split()))
            elif line.startswith("t,   ") and rows:
                runs.append(rows)
                rows = []
        if rows:
            runs.append(rows)
        return runs


def check_oscillator(s):
    w0, z = 2.0, 0.1
    wd = w0 * math.sqrt(1 - z * z)
    period = 2 * math.pi / wd
    close(s.after("damped period 2*PI/wd = ")[0], period, 1e-5 * period, "printed period")
    records = s.stash("DOVIZO.TIM", 3)
    # Upward zero crossings of x, placed by linear interpolation between two
    # points 0.02 s apart. At a crossing x'' = -2*z*w0*x', so the straight
    # line misplaces it by at most 2*z*w0*0.02^2/8 = 2e-5 s; the rule's own
    # phase error over 20 s at w0*DT = 0.02 is far below that.
    ups = [t0 - x0 * (t1 - t0) / (x1 - x0)
           for (t0, x0, _), (t1, x1, _) in zip(records, records[1:]) if x0 < 0 <= x1]
    expect(len(ups) >= 5, f"only {len(ups)} upward zero crossings")
    for a, b in zip(ups, ups[1:]):
        close(b - a, period, 1e-4, "time between upward zero crossings")
    # Successive maxima of x shrink by exp(-z*w0*Td). A maximum seen at
    # points 0.02 s apart lies below the true one by at most
    # w0^2*0.01^2/2 = 2e-4 of its size.
    peaks = [x1 for (_, x0, _), (_, x1, _), (_, x2, _) in zip(records, records[1:], records[2:])
             if x1 > x0 and x1 >= x2 and x1 > 0]
    expect(len(peaks) >= 4, f"only {len(peaks)} maxima")
    for a, b in zip(peaks, peaks[1:]):
        close(b / a, math.exp(-z * w0 * period), 1e-3, "ratio of successive maxima")
    expect(os.path.exists(s.path("DOVIZO-001.png")), "no picture of the time plot")


def check_predator_prey(s):
    a = b = c = d = 1.0

    def quantity(x, y):
        return d * x - c * math.log(x) + b * y - a * math.log(y)

    v0 = quantity(0.5, 1.0)
    close(s.after("V at the start = ")[0], v0, 1e-5, "printed V")
    close(s.after("equilibrium x = ")[0], c / d, 1e-6, "printed equilibrium")
    records = s.stash("DOVIZO.TIM", 4)
    # V is constant along every orbit; RK4 at h = 0.01 keeps it to about
    # 1e-8 over the run, single-precision x and y to a few 1e-7.
    for t, x, y, v in records:
        close(quantity(x, y), v0, 1e-5, f"V from x and y at t = {t}")
        close(v, v0, 1e-5, f"V of the model at t = {t}")
    xs, ys = [r[1] for r in records], [r[2] for r in records]
    expect(min(xs) < c / d < max(xs) and min(ys) < a / b < max(ys),
           "the orbit does not go round the equilibrium")
    # The orbit closes: after its first period it comes back to the start.
    back = min(math.hypot(x - 0.5, y - 1.0) for t, x, y, _ in records if t > 2)
    expect(back < 0.01, f"the orbit comes back to the start only within {back}")
    expect(os.path.exists(s.path("DOVIZO-001.png")), "no picture of the phase plot")


def check_bouncing_ball(s):
    h, g, e, dt = 1.0, 9.81, 0.8, 0.001
    first = math.sqrt(2 * h / g)
    close(s.after("first bounce at sqrt(2*h/g) = ")[0], first, 1e-5, "printed first bounce")
    tail = s.screen.split("REAL ARRAY", 1)
    expect(len(tail) == 2, "no array of bounce times")
    times = [float(n) for n in re.findall(NUMBER, tail[1])][:5]
    expect(len(times) == 5, f"bounce times {times}")
    # Flight k + 1 lasts e^k times the first bounce's 2*t1; a run ends at the
    # first step at or past the floor, up to DT late. That lateness adds to
    # the speed at the bounce (g*DT, kept with the factor e) and so to the
    # next flight: each flight is late by at most DT + 2*e*DT/(1-e), never
    # early. Six printed digits add up to 1e-5.
    ideal = first
    late = dt * (1 + 2 * e / (1 - e))
    for k, t in enumerate(times, 1):
        if k == 1:
            expect(first - 1e-5 <= t <= first + dt + 1e-5, f"first bounce at {t}, wanted {first}")
        expect(ideal - 1e-5 <= t <= ideal + k * late + 1e-5,
               f"bounce {k} at {t}, wanted {ideal} + up to {k * late}")
        ideal += 2 * e**k * first
    expect(os.path.exists(s.path("DOVIZO-001.png")), "no picture of the bounces")
    expect(not os.path.exists(s.path("DOVIZO-002.png")), "display 2 drew more than one frame")


def check_pid(s):
    k, tau, r = 2.0, 1.0, 1.0
    kp, ki, kd, m = 1.5, 2.0, 0.02, 8
    tmax, nn, dt = 6.0, 385, 1 / 1024
    ts = m * tmax / (nn - 1)
    records = s.stash("DOVIZO.TIM", 3)
    expect(len(records) == nn, f"{len(records)} records")
    # The exact solution: the plant between samples is a first-order lag
    # towards k*u; the controller runs at the m-th, 2m-th, ... point
    # (index m-1, 2m-1, ...) and holds u until the next one.
    y, u, s_int, e_prev = 0.0, 0.0, 0.0, 0.0
    exact, jumps = [], 0.0
    for i in range(nn):
        if i > 0:
            step = records[i][0] - records[i - 1][0]
            y = k * u + (y - k * u) * math.exp(-step / tau)
        if i % m == m - 1:
            er = r - y
            s_int += er * ts
            new = kp * er + ki * s_int + kd * (er - e_prev) / ts
            jumps += abs(new - u)
            u, e_prev = new, er
        exact.append((y, u))
    # The first step after a sample starts from the derivative of the point
    # itself, taken before the controller moved u; RK4 weighs it by DT/6, so
    # each jump of u shifts y by (k/tau)*|du|*DT/6, and the well-damped loop
    # keeps the sum of these shifts a bound.
    tolerance = (k / tau) * jumps * dt / 6 + 1e-5
    for (t, ys, us), (ye, ue) in zip(records, exact):
        close(ys, ye, tolerance, f"y at t = {t}")
        close(us, ue, 1e-3 + 10 * tolerance, f"u at t = {t}")
    # Settling: the exact response stays within 2 per cent of r from t = 2
    # on, and so does the simulated one.
    expect(all(abs(ye - r) <= 0.02 * r for (ye, _), rec in zip(exact, records) if rec[0] >= 2),
           "the exact response does not settle by t = 2")
    for t, ys, _ in records:
        if t >= 2:
            expect(abs(ys - r) <= 0.02 * r, f"y = {ys} at t = {t} is not within 2 per cent of {r}")
    close(records[-1][1], r, 1e-3, "y at the end")


def check_limiters(s):
    records = s.stash("DOVIZO.TIM", 6)

    def sat(x):
        return max(-1.0, min(1.0, x))

    expected = {
        "lim": lambda x: max(x, 0.0),
        "sat": sat,
        "deadz": lambda x: x - sat(x),
        "deadc": lambda x: 0.0 if abs(x) < 1 else math.copysign(1.0, x),
    }
    for t, x, *outputs in records:
        close(x, t - 2, 1e-6, "input x")
        if abs(abs(x) - 1) < 1e-6:
            continue  # the corners: either side is right
        for (name, f), y in zip(expected.items(), outputs):
            close(y, f(x), 1e-6, f"{name}({x})")
    # The readings the header promises, in the model and in the table the
    # job-control language prints.
    table = {-1.5: (0, -1, -0.5, -1), -0.5: (0, -0.5, 0, 0), 0.5: (0.5, 0.5, 0, 0), 1.5: (1.5, 1, 0.5, 1)}
    for x, wanted in table.items():
        row = min(records, key=lambda rec: abs(rec[1] - x))
        close(row[1], x, 1e-5, "input near a reading")
        for y, w in zip(row[2:], wanted):
            close(y, w, 1e-5, f"reading at x = {x}")
    printed = s.screen.split("x\tlim\tsat\tdeadz\tdeadc\n", 1)
    expect(len(printed) == 2, "no table of the functions")
    rows = [[float(n) for n in re.findall(NUMBER, line)] for line in printed[1].split("\n")[:4]]
    expect([r[0] for r in rows if r] == list(table), f"table rows {rows}")
    for x, *values in rows:
        for value, w in zip(values, table[x]):
            close(value, w, 1e-6, f"printed reading at x = {x}")


def check_delay(s):
    records = s.stash("DOVIZO.TIM", 4)
    expect(len(records) == 401, f"{len(records)} records")
    # The oscillator makes x = sin(t) (RK4 at h = 0.005: error far below 1e-5).
    for t, x, _, _ in records:
        close(x, math.sin(t), 1e-5, f"x at t = {t}")
    # Both delays of T = 1 s: the output at a point is the input 50 points
    # (1 s) earlier, and 0 (the array's first contents) before that.
    shift = 50
    for i, (t, x, yt, yd) in enumerate(records):
        if i < shift:
            expect(yt == 0 and yd == 0, f"delayed output before T at t = {t}: {yt}, {yd}")
        else:
            t0, x0 = records[i - shift][:2]
            close(t - t0, 1.0, 1e-4, "delay time")
            close(yt, x0, 1e-6, f"tdelay at t = {t}")
            close(yd, x0, 1e-6, f"delay at t = {t}")


def check_function_table(s):
    xs, ys = [0.0, 1.0, 2.0, 3.0], [0.0, 1.0, 4.0, 9.0]

    def table(x):
        if x <= xs[0]:
            return ys[0]
        for i in range(1, len(xs)):
            if x <= xs[i]:
                return ys[i - 1] + (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]) * (x - xs[i - 1])
        return ys[-1]

    records = s.stash("DOVIZO.TIM", 3)
    for t, x, y in records:
        close(y, table(x), 1e-5 * max(1.0, abs(y)), f"table at x = {x}")
    for x, wanted in ((0.5, 0.5), (1.5, 2.5), (2.5, 6.5), (-0.5, 0.0), (3.5, 9.0)):
        row = min(records, key=lambda rec: abs(rec[1] - x))
        close(row[1], x, 1e-5, "input near a reading")
        close(row[2], wanted, 1e-4, f"table at x = {x}")


def check_track_hold(s):
    records = s.stash("DOVIZO.TIM", 5)
    for t, x, ck, _, _ in records:
        close(x, math.sin(t), 1e-6, f"x at t = {t}")
        close(ck, math.sin(math.pi * t), 1e-5, f"clock at t = {t}")
    # The track-hold by its definition, at each evaluation (here one per
    # point): when c > 0, y takes h and h takes x; otherwise both stay.
    y = h = 0.0
    held = 0
    for t, x, ck, ys, q in records:
        if ck > 0:
            y, h = h, x
        else:
            held += 1
        close(ys, y, 1e-7, f"track-hold output at t = {t}")
        if abs(x - 0.5) > 1e-6:
            expect(q == (1.0 if x > 0.5 else 0.0), f"comparator {q} at x = {x}")
    expect(held > len(records) // 3, "the track-hold never held")
    # The comparator switches where sin(t) crosses 0.5: PI/6 and 5*PI/6.
    rises = [t1 for (_, _, _, _, q0), (t1, _, _, _, q1) in zip(records, records[1:]) if q0 < q1]
    falls = [t1 for (_, _, _, _, q0), (t1, _, _, _, q1) in zip(records, records[1:]) if q0 > q1]
    close(rises[0], math.pi / 6, 0.02, "first rise of the comparator")
    close(falls[0], 5 * math.pi / 6, 0.02, "first fall of the comparator")


def check_damping_sweep(s):
    rows = [[float(n) for n in re.findall(NUMBER, line)] for line in s.screen.split("\n")]
    rows = [r for r in rows if len(r) == 3]
    expect(len(rows) == 4, f"table rows {rows}")
    for k, (z, peak, formula) in enumerate(rows, 1):
        close(z, 0.2 * k, 1e-6, "damping ratio")
        wanted = 1 + math.exp(-math.pi * z / math.sqrt(1 - z * z))
        close(formula, wanted, 1e-5, "printed formula")
        # Points 0.01 s apart see the peak low by at most
        # x''*0.005^2/2 = w0^2*(peak-1)*0.005^2/2, below 1.1e-4.
        close(peak, wanted, 2e-4, f"peak of the run with z = {z}")
    # `display 2`: all four runs went into one frame, so one picture.
    pictures = sorted(n for n in os.listdir(s.folder) if n.endswith(".png"))
    expect(pictures == ["DOVIZO-001.png"], f"pictures {pictures}")


def check_stash_replay(s):
    runs = s.listings()
    expect(len(runs) == 2, f"{len(runs)} type listings")
    stored, replayed = runs
    expect(len(stored) == 9, f"{len(stored)} points")
    for t, x in stored:
        close(x, math.exp(-0.5 * t), 5e-6, f"x at t = {t}")
    # The stash file holds the run's values; the replay types the same text.
    records = s.stash("DECAY1.TIM", 2)
    expect(len(records) == len(stored), f"{len(records)} stash records")
    for (t, x), (ts, xs) in zip(stored, records):
        close(ts, t, 5e-6 * max(1, abs(t)), "stashed t")
        close(xs, x, 5e-6, "stashed x")
    expect(replayed == stored, f"replayed {replayed}\nstored {stored}")
    expect("PIC = DECAY2.PRC" in s.screen, "note did not move the program name on")
    with open(s.path("DECAY1.RCV"), encoding="latin-1") as f:
        recovery = f.read()
    expect("'DECAY1.TIM" in recovery and "recover x" in recovery, "recovery program:\n" + recovery)
    with open(s.path("NOTES.JRN"), encoding="latin-1") as f:
        journal = f.read().split("\n")
    expect("--  decay rate k =  5.00000E-01" in journal, "journal:\n" + "\n".join(journal))
    expect("STOP ; " + "-" * 30 in journal, "journal:\n" + "\n".join(journal))


def check_spectrum(s):
    lines = s.screen.split("bin\tHz\tmagnitude", 1)
    expect(len(lines) == 2, "no spectrum table")
    rows = []
    for line in lines[1].split("\n")[1:]:
        numbers = [float(n) for n in re.findall(NUMBER, line)]
        if len(numbers) != 3:
            break
        rows.append(numbers)
    # Tones of amplitude 1 at 8 Hz and 0.5 at 20 Hz, 64 samples 1/64 s apart:
    # whole periods in the window, so each falls into its own bin (f * 64 / 64)
    # with magnitude amplitude * N/2 and nothing leaks. RK4 at 1/1024 s keeps
    # amplitude and phase to far better than 1e-3.
    expect([r[0] for r in rows] == [8.0, 20.0], f"bins above 1: {rows}")
    for (bin_, hz, magnitude), amplitude in zip(rows, (1.0, 0.5)):
        close(hz, bin_, 1e-6, "frequency of a bin")
        close(magnitude, amplitude * 64 / 2, 1e-3 * 32, f"magnitude at {hz} Hz")


def check_state_feedback(s):
    # The plant's characteristic polynomial s^2 + s - 2 and the wanted
    # s^2 + 5s + 6: in this companion form K = (6 - (-2), 5 - 1).
    gains = s.after("K = ")
    expect(len(gains) == 2, f"K {gains}")
    close(gains[0], 8.0, 1e-5, "K1")
    close(gains[1], 4.0, 1e-5, "K2")
    eigen = sorted(s.after("eigenvalues "))
    expect(len(eigen) == 2, f"eigenvalues {eigen}")
    close(eigen[0], -3.0, 1e-5, "eigenvalue")
    close(eigen[1], -2.0, 1e-5, "eigenvalue")
    runs = s.listings()
    expect(len(runs) == 1 and len(runs[0]) == 21, "one listing of 21 points")
    # From x1 = 1, x2 = 0 with the poles -2 and -3; RK4 at h = 1/128 is
    # exact to far below the six printed digits.
    for t, x1, x2, u in runs[0]:
        e2, e3 = math.exp(-2 * t), math.exp(-3 * t)
        close(x1, 3 * e2 - 2 * e3, 1e-5, f"x1 at t = {t}")
        close(x2, -6 * e2 + 6 * e3, 1e-5, f"x2 at t = {t}")
        close(u, -8 * (3 * e2 - 2 * e3) - 4 * (-6 * e2 + 6 * e3), 5e-5, f"u at t = {t}")
    expect(abs(runs[0][-1][1]) < 2e-4, "the state has not gone to zero")


def check_macro(s):
    tau = 0.5
    runs = s.listings()
    expect(len(runs) == 1 and len(runs[0]) == 33, "one listing of 33 points")
    for t, y1, y2 in runs[0]:
        decay = math.exp(-t / tau)
        close(y1, 1 - decay, 1e-5, f"first lag at t = {t}")
        close(y2, 1 - (1 + t / tau) * decay, 1e-5, f"second lag at t = {t}")


def check_stiff_reaction(s):
    runs = s.listings()
    expect(len(runs) == 1 and len(runs[0]) == 11, "one listing of 11 points")
    # Reference values of the problem (a, b, c at t = 4 and 40; SciPy's
    # Radau at 1e-12 in double agrees to all digits). ERMAX = 1E-6 bounds
    # each step's error by 1e-6 (|x| + 1); over the run the error stays
    # below 1e-5, and the listing's six digits add 5e-6 at most. b is listed
    # as 1E+4*b, its error a few 1E-10 absolute.
    reference = {4.0: (9.05518679e-01, 2.24047569e-05, 9.44589167e-02),
                 40.0: (7.15827069e-01, 9.18553476e-06, 2.84163746e-01)}
    for t, a, bb, c in runs[0]:
        # The reactions only move matter: a + b + c = 1, to the listing's
        # digits and the rounding of single precision.
        close(a + bb * 1e-4 + c, 1.0, 3e-6, f"a + b + c at t = {t}")
        expect(bb > 0 or t == 0, f"b is not positive at t = {t}")
        if t in reference:
            ra, rb, rc = reference[t]
            close(a, ra, 1.5e-5, f"a at t = {t}")
            close(bb, rb * 1e4, 1e-4, f"1E+4*b at t = {t}")
            close(c, rc, 1.5e-5, f"c at t = {t}")
    close(s.after("a + b + c at t = 40:   ")[0], 1.0, 1e-5, "printed a + b + c")
    # A stiff model on a stiff rule: hundreds of evaluations, where an
    # explicit rule would need a step below 1e-4 s for 40 s, hundreds of
    # thousands.
    evaluations = s.after("model evaluations:     ")[0]
    expect(0 < evaluations < 5000, f"{evaluations} evaluations")


CHECKS = {
    "oscillator": ([], check_oscillator),
    "predator_prey": ([], check_predator_prey),
    "bouncing_ball": ([], check_bouncing_ball),
    "pid": ([], check_pid),
    "limiters": ([], check_limiters),
    "delay": ([], check_delay),
    "function_table": ([], check_function_table),
    "track_hold": ([], check_track_hold),
    "damping_sweep": ([], check_damping_sweep),
    "stash_replay": (["new", "y", "load 'DECAY1.RCV'", "300 type x", "run"], check_stash_replay),
    "spectrum": ([], check_spectrum),
    "state_feedback": ([], check_state_feedback),
    "macro": ([], check_macro),
    "stiff_reaction": ([], check_stiff_reaction),
}


def main():
    program, examples = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = 0
    names = sys.argv[3:] or sorted(n[:-4] for n in os.listdir(examples) if n.endswith(".SRC"))
    for name in names:
        if name not in CHECKS:
            print(f"FAIL {name}: the example has no check in {os.path.basename(__file__)}")
            failures += 1
            continue
        keys, check = CHECKS[name]
        # Each example is checked as loaded with `load` and as read at start-up.
        for startup in (False, True):
            session = Session()
            try:
                session.run(program, examples, name, keys, startup)
                check(session)
                print(f"ok   {name}" + (" (read at start-up)" if startup else ""))
            except (Failure, subprocess.TimeoutExpired, OSError) as problem:
                failures += 1
                print(f"FAIL {name}" + (" (read at start-up)" if startup else "") + f": {problem}")
            finally:
                session.remove()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
