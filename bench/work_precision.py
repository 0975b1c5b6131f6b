#!/usr/bin/env python3
"""Work-precision comparison of VESKAL's variable-step integration rules with
SciPy's solve_ivp and XPPAUT: the achieved error against the derivative
evaluations and against the time, for a sweep of tolerances.

Non-stiff problems (the Arenstorf orbit, Van der Pol mu = 10): VESKAL rules
4, 7, 8 and 9 against SciPy RK45 and DOP853 and XPPAUT's adaptive rules
(qualrk and 5dp). Stiff problems (Robertson, Van der Pol mu = 1000, HIRES,
OREGO): VESKAL rule 10 against SciPy Radau, BDF and LSODA and XPPAUT's stiff
method (stiff). A rule that VESKAL does not know (error 86) is left out with
a note. Beside them on the non-stiff problems, "SciPy RK45 single" is RK45
with the model computed as VESKAL computes it (the states it sees and the
values it stores rounded to single precision, and the final states as
VESKAL gives them): where single precision alone puts a floor under the
error.

VESKAL runs in stream mode (the program typed on standard input), one
process per run, in a scratch folder. The model counts its own evaluations
with `ne = ne + 1` in the DYNAMIC segment (the segment runs once for every
derivative evaluation, the output passes at the two communication points
and the evaluations a rule makes for a Jacobian included), and a stash list
writes the final states and the count as single-precision values, which
the script reads back (the printed form has 6 digits only). The REAL
counter counts exactly up to 2^24 evaluations; a run that reaches that is
marked. For SciPy the evaluations are nfev + njev * n (each
finite-difference Jacobian of Radau and BDF costs n evaluations, which nfev
leaves out); LSODA's nfev already includes the evaluations of its Jacobians,
so it is nfev alone there. The calls of the model function are counted as
well and printed beside it. XPPAUT does not report its evaluations.

Error: the largest over the states of |x - ref| / (|ref| + 1) at the final
time. Time: the wall time of the whole process for VESKAL and XPPAUT, of the
solve_ivp call alone for SciPy (Python's start and SciPy's import would
swamp it). The rounds run every method in turn for each problem and
tolerance, in an order that rotates from round to round; the figures are
the medians over the rounds.

References: SciPy Radau at rtol = atol = 1e-12 in double precision,
computed once by `bench/work_precision.py --make-references` and kept in
bench/reference_values.json. The Arenstorf orbit is measured against its
start state (it is periodic), and VESKAL's Arenstorf runs against the
reference of the start state, mu and period as VESKAL holds them in single
precision (read back from a run with irule 0): the orbit is so sensitive
that the rounding of the start state alone moves the state at t = T by
some 4E-2.

Usage: bench/work_precision.py [VESKAL] [--rounds N] [--out FOLDER]
                               [--problems a,b,...] [--make-references]
(default build/veskal, 3 rounds, a new temporary folder)
"""
import argparse
import json
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import warnings


# LSODA's Fortran writes its warnings to file 1 through the Fortran run
# time's own buffer, which would flush them into the table at the end;
# unbuffered, the redirection around each solve_ivp call keeps them off.
os.environ.setdefault("GFORTRAN_UNBUFFERED_PRECONNECTED", "y")


def with_scipy():
    """Runs the script again under the system's Python when this one has no
    SciPy (python3-scipy is the system's); returns False when neither has."""
    try:
        import scipy.integrate  # noqa: F401
        return True
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system) and \
            subprocess.run([system, "-c", "import scipy.integrate"],
                           capture_output=True).returncode == 0:
        os.execv(system, [system, os.path.abspath(__file__)] + sys.argv[1:])
    return False


HAVE_SCIPY = with_scipy()
HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE_FILE = os.path.join(HERE, "reference_values.json")
REFERENCE_COMMAND = "bench/work_precision.py --make-references"
VESKAL_TOLERANCES = ["1E-3", "1E-4", "1E-5", "1E-6", "1E-7"]
SCIPY_TOLERANCES = [1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9]
XPPAUT_TOLERANCES = SCIPY_TOLERANCES
NONSTIFF_RULES = [4, 7, 8, 9]
STIFF_RULES = [10]
COUNTER_LIMIT = 2 ** 24  # a REAL counter stops counting there
TIMEOUT = 120


class Problem:
    """One test problem, written once: `params` and `y0` as (name, literal),
    `model` as statements ("=", name, expression) or ("d/dt", name,
    expression) in the common subset of VESKAL's, XPPAUT's and Python's
    expressions (+ - * / parentheses sqrt, a unary minus only at the start)."""

    def __init__(self, key, title, stiff, params, y0, model, t_end, first_step, span_note=""):
        self.key = key
        self.title = title
        self.stiff = stiff
        self.params = params
        self.y0 = y0
        self.model = model
        self.t_end = t_end
        self.first_step = first_step
        self.span_note = span_note
        self.states = [name for name, _ in y0]

    def initial(self):
        return [float(v) for _, v in self.y0]

    def parameters(self):
        return {name: float(v) for name, v in self.params}


PROBLEMS = [
    Problem("arenstorf", "Arenstorf orbit", False, [("mu", "0.012277471")],
            [("x", "0.994"), ("y", "0"), ("vx", "0"), ("vy", "-2.00158510637908252240537862224")],
            [("=", "d1", "(x+mu)*(x+mu)+y*y"), ("=", "r1", "d1*sqrt(d1)"),
             ("=", "d2", "(x-1+mu)*(x-1+mu)+y*y"), ("=", "r2", "d2*sqrt(d2)"),
             ("d/dt", "x", "vx"), ("d/dt", "y", "vy"),
             ("d/dt", "vx", "x+2*vy-(1-mu)*(x+mu)/r1-mu*(x-1+mu)/r2"),
             ("d/dt", "vy", "y-2*vx-(1-mu)*y/r1-mu*y/r2")],
            "17.0652165601579625588917206249", "1E-3", "one period"),
    Problem("vdp10", "Van der Pol mu = 10", False, [("mu", "10")], [("x", "2"), ("y", "0")],
            [("d/dt", "x", "y"), ("d/dt", "y", "mu*(1-x*x)*y-x")], "20", "1E-3",
            "about one period"),
    Problem("robertson", "Robertson", True, [],
            [("y1", "1"), ("y2", "0"), ("y3", "0")],
            [("d/dt", "y1", "-0.04*y1+1E+4*y2*y3"),
             ("d/dt", "y2", "0.04*y1-1E+4*y2*y3-3E+7*y2*y2"),
             ("d/dt", "y3", "3E+7*y2*y2")], "40", "1E-6"),
    Problem("vdp1000", "Van der Pol mu = 1000", True, [("mu", "1000")], [("x", "2"), ("y", "0")],
            [("d/dt", "x", "y"), ("d/dt", "y", "mu*(1-x*x)*y-x")], "3000", "1E-3",
            "fast transitions near t = 807 and t = 2421"),
    Problem("hires", "HIRES", True, [],
            [("y1", "1"), ("y2", "0"), ("y3", "0"), ("y4", "0"), ("y5", "0"), ("y6", "0"),
             ("y7", "0"), ("y8", "0.0057")],
            [("d/dt", "y1", "-1.71*y1+0.43*y2+8.32*y3+0.0007"),
             ("d/dt", "y2", "1.71*y1-8.75*y2"),
             ("d/dt", "y3", "-10.03*y3+0.43*y4+0.035*y5"),
             ("d/dt", "y4", "8.32*y2+1.71*y3-1.12*y4"),
             ("d/dt", "y5", "-1.745*y5+0.43*y6+0.43*y7"),
             ("=", "r", "280*y6*y8"),
             ("d/dt", "y6", "-r+0.69*y4+1.71*y5-0.43*y6+0.69*y7"),
             ("d/dt", "y7", "r-1.81*y7"),
             ("d/dt", "y8", "-r+1.81*y7")], "321.8122", "1E-4"),
    Problem("orego", "OREGO", True, [], [("y1", "1"), ("y2", "2"), ("y3", "3")],
            [("d/dt", "y1", "77.27*(y2+y1*(1-8.375E-6*y1-y2))"),
             ("d/dt", "y2", "(y3-(1+y1)*y2)/77.27"),
             ("d/dt", "y3", "0.161*(y1-y3)")], "360", "1E-4"),
]


def error_measure(values, reference):
    return max(abs(v - r) / (abs(r) + 1) for v, r in zip(values, reference))


def interpolate(points, error):
    """Work at `error` on a curve of (work, error) points (log-log), None
    outside its range."""
    pts = sorted((e, w) for w, e in points if w and e and e > 0 and w > 0)
    for (e0, w0), (e1, w1) in zip(pts, pts[1:]):
        if e0 <= error <= e1 and e1 > e0:
            f = (math.log(error) - math.log(e0)) / (math.log(e1) - math.log(e0))
            return math.exp(math.log(w0) + f * (math.log(w1) - math.log(w0)))
    return None


# ---------------------------------------------------------------- VESKAL

def join_lines(statements, width=150):
    lines, line = [], ""
    for s in statements:
        if line and len(line) + 3 + len(s) > width:
            lines.append(line)
            line = ""
        line = s if not line else line + " | " + s
    if line:
        lines.append(line)
    return lines


def veskal_settings(problem, rule, ermax, first_step=None):
    """The start values and the run's settings, as statements."""
    setup = [f"{n}={v}" for n, v in problem.params + problem.y0]
    settings = [f"TMAX={problem.t_end}", "NN=2", f"irule {rule}"]
    if rule != 0:
        settings += [f"ERMAX={ermax}", f"DT={first_step or problem.first_step}"]
    if rule in (4, 7, 8):
        settings.append("DTMIN=1E-12")  # their default, DT/16, stops the runs with error 94
    return setup, settings


def model_lines(problem):
    return [f"d/dt {name} = {expression}" if kind == "d/dt" else f"{name} = {expression}"
            for kind, name, expression in problem.model]


def numbered(body):
    lines = [f"{10 * (i + 1)} {s}" for i, s in enumerate(body)]
    return "\n".join(lines) + "\nrun\nbye\n"


def veskal_program(problem, rule, ermax, counter=True, first_step=None):
    """The program a user would type: the start values, the run's settings,
    drun, and the model with the counter and a stash list of the states,
    the parameters and the count."""
    setup, settings = veskal_settings(problem, rule, ermax, first_step)
    if counter:
        setup.append("ne=0")
    body = join_lines(setup) + join_lines(settings) + ["drun", "STOP", "DYNAMIC"]
    if counter:
        body.append("ne = ne + 1")
    body += model_lines(problem)
    stash = problem.states + [n for n, _ in problem.params] + (["ne"] if counter else [])
    body.append("stash " + ", ".join(stash))
    return numbered(body), len(stash)


def veskal_environment():
    """The environment of a VESKAL run: the machine-code engine wherever it
    can run."""
    return {k: v for k, v in os.environ.items() if k != "VESKAL_ENGINE"}


ERROR_LINE = re.compile(r"Error\s+(\d+)\s+at Line\s+\d+:\s*(.*)")


def run_veskal(veskal, folder, problem, rule, ermax, counter=True, first_step=None):
    """One run: a dict with the final t, states, parameters, count and the
    process's wall time, or with 'failed' (the message)."""
    text, width = veskal_program(problem, rule, ermax, counter, first_step)
    stash_file = os.path.join(folder, "DOVIZO.TIM")
    if os.path.exists(stash_file):
        os.remove(stash_file)
    env = veskal_environment()
    start = time.perf_counter()
    try:
        done = subprocess.run([veskal, "0"], input=text, capture_output=True, text=True,
                              cwd=folder, env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"failed": f"no end within {TIMEOUT} s"}
    elapsed = time.perf_counter() - start
    found = ERROR_LINE.search(done.stdout)
    if found:
        return {"failed": f"error {found.group(1)}: {found.group(2).strip()}",
                "code": int(found.group(1))}
    if not os.path.exists(stash_file):
        return {"failed": "no stash file:\n" + done.stdout[-400:]}
    with open(stash_file, "rb") as f:
        data = f.read()
    record = 4 * (1 + width)
    if len(data) < 2 * record or len(data) % record:
        return {"failed": f"stash file of {len(data)} bytes"}
    first = struct.unpack(f"<{1 + width}f", data[:record])
    last = struct.unpack(f"<{1 + width}f", data[-record:])
    n = len(problem.states)
    result = {"t0": first[0], "start": list(first[1:1 + n]), "t": last[0],
              "states": list(last[1:1 + n]), "params": list(last[1 + n:1 + n + len(problem.params)]),
              "seconds": elapsed}
    if counter:
        result["evaluations"] = int(last[-1])
        result["saturated"] = last[-1] >= COUNTER_LIMIT
    return result


LOOP_SECONDS = 0.05  # what the repeated runs of one session take at least


def veskal_loop_program(problem, rule, ermax, repeats):
    """The run of `veskal_program` (without the counter and the stash
    list) made `repeats` times over in one session, each from the start."""
    setup, settings = veskal_settings(problem, rule, ermax)
    body = [f"for i=1 to {repeats}"] + join_lines(setup) + join_lines(settings) + \
        ["reset", "drun", "next", "STOP", "DYNAMIC"] + model_lines(problem)
    return numbered(body)


def time_veskal_run(veskal, folder, problem, rule, ermax):
    """The time of one integration inside a session: a session that makes
    it k times less one that makes it once, over k - 1, the two run back
    to back; k grows (from 20, by 4 at a time) until the difference is at
    least LOOP_SECONDS, so that the start's jitter does not show."""
    env = veskal_environment()

    def session(repeats):
        text = veskal_loop_program(problem, rule, ermax, repeats)
        start = time.perf_counter()
        done = subprocess.run([veskal, "0"], input=text, capture_output=True, text=True,
                              cwd=folder, env=env, timeout=TIMEOUT)
        elapsed = time.perf_counter() - start
        return None if ERROR_LINE.search(done.stdout) else elapsed

    repeats = 20
    while True:
        many, once = session(repeats), session(1)
        if many is None or once is None:
            return None
        if many - once >= LOOP_SECONDS or repeats >= 20 * 4 ** 4:
            return (many - once) / (repeats - 1)
        repeats *= 4


def veskal_inputs(veskal, folder, problem):
    """The start state, parameters and end time as VESKAL holds them: a run
    with irule 0 (t steps to the end, the states stay)."""
    r = run_veskal(veskal, folder, problem, 0, None, counter=False)
    if "failed" in r:
        sys.exit(f"VESKAL could not run the {problem.title} model: {r['failed']}")
    return {"y0": r["start"], "params": r["params"], "t_end": r["t"]}


# ----------------------------------------------------------------- SciPy

LITERAL = re.compile(r"(?<![A-Za-z0-9_.])(\d+\.?\d*|\.\d+)(E[+-]?\d+)?")


def python_rhs(problem, params=None, round_literals=False, single_model=False):
    """The model as a Python function of (t, s) returning a list, and the
    list whose first element counts its calls; with `round_literals` every
    number in the model is rounded to single precision first; with
    `single_model` the model works as VESKAL's does: it sees the states
    rounded to single precision and rounds every value it stores (the
    assignments and the derivatives), computing in double in between."""
    r = "_single" if single_model else ""
    lines = ["def f(t, s):", "    count[0] += 1"]
    n = len(problem.states)
    if single_model:
        lines.append("    s = [_single(v) for v in s]")
    lines.append("    " + ", ".join(problem.states) + (", = s" if n == 1 else " = s"))
    for kind, name, expression in problem.model:
        target = f"d_{name}" if kind == "d/dt" else name
        if round_literals:
            expression = LITERAL.sub(lambda m: repr(single(float(m.group()))), expression)
        lines.append(f"    {target} = {r}({expression})")
    lines.append("    return [" + ", ".join(f"d_{s}" for s in problem.states) + "]")
    count = [0]
    scope = {"sqrt": math.sqrt, "count": count, "_single": single}
    scope.update(params if params is not None else problem.parameters())
    exec("\n".join(lines), scope)
    return scope["f"], count


def run_scipy(problem, method, tol, y0=None, params=None, t_end=None, single_model=False):
    from scipy.integrate import solve_ivp
    f, count = python_rhs(problem, params, single_model=single_model)
    y0 = problem.initial() if y0 is None else y0
    t_end = float(problem.t_end) if t_end is None else t_end
    # LSODA's Fortran writes its warnings straight to file 1: kept off the table.
    sys.stdout.flush()
    kept = os.dup(1)
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            sol = solve_ivp(f, (0.0, t_end), y0, method=method, rtol=tol, atol=tol)
            elapsed = time.perf_counter() - start
    finally:
        os.dup2(kept, 1)
        os.close(kept)
        os.close(quiet)
    if sol.status != 0:
        return {"failed": f"status {sol.status}: {sol.message}"}
    n = len(y0)
    evaluations = sol.nfev if method == "LSODA" else sol.nfev + sol.njev * n
    final = [single(v) for v in sol.y[:, -1]] if single_model else list(sol.y[:, -1])
    return {"states": final, "t": sol.t[-1], "seconds": elapsed,
            "evaluations": evaluations, "calls": count[0], "nfev": sol.nfev, "njev": sol.njev}


# ---------------------------------------------------------------- XPPAUT

def xppaut_file(problem, method, tol):
    lines = [f"# {problem.title}"]
    for name, value in problem.params:
        lines.append(f"par {name}={value}")
    lines.append("init " + ",".join(f"{n}={v}" for n, v in problem.y0))
    for kind, name, expression in problem.model:
        lines.append(f"{name}'={expression}" if kind == "d/dt" else f"{name}={expression}")
    # One output interval, the whole run; BOUND far above what the states
    # reach (XPPAUT stops silently at it).
    lines.append(f"@ meth={method}, dt={problem.t_end}, total={problem.t_end}, tol={tol:g}, "
                 f"atol={tol:g}, dtmin=1e-14, dtmax={problem.t_end}, bound=1e15, maxstor=1000")
    lines.append("done")
    return "\n".join(lines) + "\n"


def run_xppaut(xppaut, folder, problem, method, tol):
    ode = os.path.join(folder, "model.ode")
    output = os.path.join(folder, "output.dat")
    with open(ode, "w") as f:
        f.write(xppaut_file(problem, method, tol))
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    try:
        subprocess.run([xppaut, ode, "-silent"], capture_output=True, cwd=folder, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"failed": f"no end within {TIMEOUT} s"}
    elapsed = time.perf_counter() - start
    try:
        with open(output) as f:
            last = f.read().split("\n")[-2].split()
        t = float(last[0])
    except (OSError, IndexError, ValueError):
        return {"failed": "no output"}
    if abs(t - float(problem.t_end)) > 1e-6 * float(problem.t_end):
        return {"failed": f"stopped at t = {t:g}"}
    return {"states": [float(v) for v in last[1:1 + len(problem.states)]], "t": t,
            "seconds": elapsed}


# ------------------------------------------------------------ references

def reference_solution(problem, y0=None, params=None, t_end=None, method="Radau", tol=1e-12,
                       round_literals=False):
    from scipy.integrate import solve_ivp
    f, _ = python_rhs(problem, params, round_literals)
    sol = solve_ivp(f, (0.0, float(problem.t_end) if t_end is None else t_end),
                    problem.initial() if y0 is None else y0, method=method, rtol=tol, atol=tol)
    if sol.status != 0:
        sys.exit(f"the reference of {problem.title} failed: {sol.message}")
    return [float(v) for v in sol.y[:, -1]]


def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def make_references(veskal, folder):
    import scipy
    out = {"made_by": REFERENCE_COMMAND,
           "method": f"SciPy {scipy.__version__} solve_ivp, Radau, rtol = atol = 1e-12, double "
                     "precision; the check beside each is "
                     "DOP853 at rtol = atol = 1e-13 (non-stiff) or LSODA at rtol = atol = 1e-12 "
                     "(stiff), and the error measure max |x - ref| / (|ref| + 1) between them",
           "problems": {}}
    for p in PROBLEMS:
        print(f"  {p.title} ...", flush=True)
        ref = reference_solution(p)
        check = reference_solution(p, method="LSODA" if p.stiff else "DOP853",
                                   tol=1e-12 if p.stiff else 1e-13)
        entry = {"title": p.title, "t_end": p.t_end, "states": p.states,
                 "y0": dict(p.y0), "params": dict(p.params),
                 "model": [f"d/dt {n} = {e}" if k == "d/dt" else f"{n} = {e}"
                           for k, n, e in p.model],
                 "reference": ref, "check_difference": error_measure(check, ref)}
        if p.span_note:
            entry["span"] = p.span_note
        # The same problem with every start value, parameter, number of the
        # model and the end time rounded to the nearest single-precision
        # number: how far rounding the inputs alone moves the result.
        rounded = reference_solution(
            p, y0=[single(v) for v in p.initial()],
            params={k: single(v) for k, v in p.parameters().items()}, t_end=single(float(p.t_end)),
            round_literals=True)
        entry["single_inputs_difference"] = error_measure(rounded, ref)
        if p.key == "arenstorf":
            entry["reference_is_start_state"] = True
            entry["start_state_difference"] = error_measure(ref, p.initial())
            held = veskal_inputs(veskal, folder, p)
            entry["veskal_inputs"] = held
            entry["veskal_reference"] = reference_solution(
                p, y0=held["y0"], params=dict(zip([n for n, _ in p.params], held["params"])),
                t_end=held["t_end"])
        out["problems"][p.key] = entry
    with open(REFERENCE_FILE, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    print(f"wrote {REFERENCE_FILE}")
    return out


# ------------------------------------------------------------------ main

def rule_known(veskal, folder, rule):
    r = run_veskal(veskal, folder, PROBLEMS[1], rule, "1E-3")
    return r.get("code") != 86


def check_counter(veskal, folder, problems, rules):
    """The counter counts every evaluation (RK4 with a fixed step makes 4
    a step, and one at the final output pass) and leaves the run as it is
    (the same final states bit for bit without it)."""
    p = Problem("decay", "decay", False, [], [("x", "1")], [("d/dt", "x", "-x")], "1", "0.1")
    r = run_veskal(veskal, folder, p, 3, "1E-3", first_step="0.1")
    notes = []
    if r.get("evaluations") != 41:
        notes.append(f"RK4 with 10 steps counted {r.get('evaluations')} evaluations, not 41")
    same = 0
    for problem in problems:
        for rule in rules[problem.key]:
            a = run_veskal(veskal, folder, problem, rule, "1E-5")
            b = run_veskal(veskal, folder, problem, rule, "1E-5", counter=False)
            if "failed" in a or "failed" in b:
                continue
            if a["states"] != b["states"] or a["t"] != b["t"]:
                notes.append(f"rule {rule} on {problem.title}: the counter changes the result")
            else:
                same += 1
    return same, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("veskal", nargs="?", default=os.path.join(HERE, "..", "build", "veskal"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out", help="output folder (default: a new temporary folder)")
    parser.add_argument("--problems", help="comma-separated keys: " +
                        ",".join(p.key for p in PROBLEMS))
    parser.add_argument("--make-references", action="store_true",
                        help=f"compute {os.path.basename(REFERENCE_FILE)} again and end")
    args = parser.parse_args()
    veskal = os.path.abspath(args.veskal)
    if not os.access(veskal, os.X_OK):
        sys.exit(f"no VESKAL program at {veskal}")
    out_folder = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="work-precision-")
    os.makedirs(out_folder, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="work-precision-runs-")
    try:
        run(args, veskal, out_folder, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(args, veskal, out_folder, scratch):
    if args.make_references:
        if not HAVE_SCIPY:
            sys.exit("the references need SciPy (Debian package python3-scipy)")
        make_references(veskal, scratch)
        return
    with open(REFERENCE_FILE) as f:
        references = json.load(f)["problems"]
    problems = PROBLEMS
    if args.problems:
        keys = args.problems.split(",")
        problems = [p for p in PROBLEMS if p.key in keys]
    xppaut = shutil.which("xppaut")
    report = []

    def say(line=""):
        print(line, flush=True)
        report.append(line)

    load_before = os.getloadavg()
    say(f"VESKAL {args.veskal}")
    say(f"{os.cpu_count()} cores, {args.rounds} rounds, load average "
        f"{load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} at the start")
    if not HAVE_SCIPY:
        say("SciPy not found (Debian package python3-scipy): left out")
    if not xppaut:
        say("xppaut not found (Debian package xppaut): left out")

    rules = {}
    known = {}
    for r in sorted(set(NONSTIFF_RULES + STIFF_RULES)):
        known[r] = rule_known(veskal, scratch, r)
        if not known[r]:
            say(f"irule {r}: error 86 (no such integration rule) in this VESKAL: left out")
    for p in problems:
        rules[p.key] = [r for r in (STIFF_RULES if p.stiff else NONSTIFF_RULES) if known[r]]
    bye = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run([veskal, "0"], input="bye\n", capture_output=True, text=True, cwd=scratch)
        bye.append(time.perf_counter() - start)
    say(f"a VESKAL session that only says bye takes {statistics.median(bye):.4f} s (median of 5)")
    same, notes = check_counter(veskal, scratch, problems, rules)
    say(f"counter check: RK4 with 10 fixed steps counts 41 evaluations; with and without "
        f"`ne = ne + 1` the final states are the same bit for bit in {same} runs (ERMAX 1E-5)"
        if not notes else "counter check FAILED: " + "; ".join(notes))

    # The reference each result is measured against.
    refs = {}
    for p in problems:
        entry = references[p.key]
        refs[p.key] = {"double": p.initial() if entry.get("reference_is_start_state")
                       else entry["reference"], "veskal": entry["reference"]}
        if p.key == "arenstorf":
            held = veskal_inputs(veskal, scratch, p)
            if held != entry["veskal_inputs"]:
                say("the Arenstorf inputs as this VESKAL holds them differ from "
                    f"{os.path.basename(REFERENCE_FILE)}: run {REFERENCE_COMMAND}")
                if HAVE_SCIPY:
                    entry["veskal_reference"] = reference_solution(
                        p, y0=held["y0"], params={"mu": held["params"][0]}, t_end=held["t_end"])
            refs[p.key]["veskal"] = entry["veskal_reference"]
            refs[p.key]["inputs"] = {"y0": held["y0"], "params": {"mu": held["params"][0]},
                                     "t_end": held["t_end"]}
        say(f"reference {p.title}, t = {p.t_end}: " +
            ", ".join(f"{n} = {v:.15g}" for n, v in zip(p.states, refs[p.key]["double"])))
        if p.key == "arenstorf":
            say("  (the start state; VESKAL's runs against the orbit from its single-precision "
                "inputs: " + ", ".join(f"{n} = {v:.15g}" for n, v in
                                      zip(p.states, refs[p.key]["veskal"])) + ")")

    # The methods: (label, kind, argument, tolerances).
    def methods(p):
        m = [(f"VESKAL irule {r}", "veskal", r, VESKAL_TOLERANCES) for r in rules[p.key]]
        if HAVE_SCIPY:
            for name in (["Radau", "BDF", "LSODA"] if p.stiff else ["RK45", "DOP853"]):
                m.append((f"SciPy {name}", "scipy", name, SCIPY_TOLERANCES))
            if not p.stiff:
                m.append(("SciPy RK45 single", "scipy-single", "RK45", SCIPY_TOLERANCES))
        if xppaut:
            for name in (["stiff"] if p.stiff else ["qualrk", "5dp"]):
                m.append((f"XPPAUT {name}", "xppaut", name, XPPAUT_TOLERANCES))
        return m

    results = {}  # (problem, label, tol index) -> list of run dicts
    for round_number in range(args.rounds):
        print(f"round {round_number + 1} of {args.rounds}", flush=True)
        for p in problems:
            ms = methods(p)
            steps = max(len(m[3]) for m in ms)
            for i in range(steps):
                shift = round_number % len(ms)
                for label, kind, what, tols in ms[shift:] + ms[:shift]:
                    if i >= len(tols):
                        continue
                    key = (p.key, label, i)
                    runs = results.setdefault(key, [])
                    if runs and "failed" in runs[0]:
                        continue  # a failure is not timed again
                    if kind == "veskal":
                        r = run_veskal(veskal, scratch, p, what, tols[i])
                        if "failed" not in r and p.stiff:
                            r["run_seconds"] = time_veskal_run(veskal, scratch, p, what, tols[i])
                    elif kind == "scipy":
                        r = run_scipy(p, what, tols[i])
                    elif kind == "scipy-single":
                        r = run_scipy(p, what, tols[i], single_model=True,
                                      **refs[p.key].get("inputs", {}))
                    else:
                        r = run_xppaut(xppaut, scratch, p, what, tols[i])
                    runs.append(r)
    load_after = os.getloadavg()

    # The table.
    table = []
    say()
    say(f"Error: max over the states of |x - ref| / (|ref| + 1) at the final time. Time: whole "
        f"process (VESKAL, XPPAUT), solve_ivp alone (SciPy); medians of {args.rounds} rounds.")
    say(f"Run s (VESKAL on the stiff problems): one integration inside a session, a session "
        f"that makes it k times less one that makes it once, over k - 1 (k from 20 up, until "
        f"the difference is at least {LOOP_SECONDS} s); medians of {args.rounds} rounds.")
    say("Evaluations: VESKAL's count in the model; SciPy nfev + njev * n (LSODA: nfev, which "
        "holds its Jacobians' evaluations); calls: the calls of SciPy's model function.")
    say("SciPy RK45 single: the model sees single-precision states and rounds what it stores, "
        "as VESKAL's does, and the final states are rounded to single precision as VESKAL's "
        "are; measured as VESKAL's runs are.")
    for p in problems:
        say()
        say(f"{p.title} ({len(p.states)} states, t = 0 .. {p.t_end}"
            + (f", {p.span_note}" if p.span_note else "") + ")")
        say(f"  {'method':16} {'tolerance':>9} {'evaluations':>11} {'calls':>7} {'error':>9} "
            f"{'time s':>8} {'run s':>8}  note")
        for label, kind, what, tols in methods(p):
            for i, tol in enumerate(tols):
                runs = results.get((p.key, label, i), [])
                if not runs:
                    continue
                row = {"problem": p.key, "method": label, "tolerance": float(tol)}
                if "failed" in runs[0]:
                    row["failed"] = runs[0]["failed"]
                    say(f"  {label:16} {float(tol):9.0e} {'':>11} {'':>7} {'':>9} {'':>8} "
                        f"{'':>8}  {runs[0]['failed']}")
                    table.append(row)
                    continue
                ref = refs[p.key]["veskal" if kind in ("veskal", "scipy-single") else "double"]
                row["error"] = error_measure(runs[0]["states"], ref)
                row["seconds"] = statistics.median(r["seconds"] for r in runs)
                note = ""
                if kind == "veskal":
                    row["evaluations"] = runs[0]["evaluations"]
                    per_run = [r["run_seconds"] for r in runs if r.get("run_seconds") is not None]
                    if per_run:
                        row["run_seconds"] = statistics.median(per_run)
                    if runs[0]["saturated"]:
                        note = "counter saturated at 2^24"
                    if any(r.get("evaluations") != runs[0]["evaluations"] or
                           r.get("states") != runs[0]["states"] for r in runs):
                        note += " rounds differ"
                elif kind.startswith("scipy"):
                    row["evaluations"] = runs[0]["evaluations"]
                    row["calls"] = runs[0]["calls"]
                evals = f"{row['evaluations']:11d}" if "evaluations" in row else f"{'':>11}"
                calls = f"{row['calls']:7d}" if "calls" in row else f"{'':>7}"
                per_run = f"{row['run_seconds']:8.2e}" if "run_seconds" in row else f"{'':>8}"
                say(f"  {label:16} {float(tol):9.0e} {evals} {calls} {row['error']:9.2e} "
                    f"{row['seconds']:8.4f} {per_run}  {note}".rstrip())
                table.append(row)
    if HAVE_SCIPY:
        say()
        # The Arenstorf orbit's VESKAL runs are measured against the orbit of
        # the inputs VESKAL holds: no such floor there.
        floors = {p.key: 0.0 if "veskal_reference" in references[p.key] else
                  references[p.key].get("single_inputs_difference", 0.0) for p in problems}
        say(summary(problems, table, floors))
    say(f"load average {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} at the end")

    with open(os.path.join(out_folder, "work_precision.txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    with open(os.path.join(out_folder, "work_precision.json"), "w") as f:
        json.dump(table, f, indent=1)
    picture = draw(problems, table, out_folder, statistics.median(bye))
    print(f"wrote {out_folder}/work_precision.txt and work_precision.json" +
          (f" and {os.path.basename(picture)}" if picture else ""))


FLOOR_MARGIN = 3.0


def summary(problems, table, floors):
    """VESKAL's new rules beside the peers: the peer's evaluations and time
    at VESKAL's achieved error, interpolated on the peer's sweep. A point
    whose error is within FLOOR_MARGIN of what rounding the inputs to
    single precision alone does to the result is marked: there VESKAL's
    error is the floor, not the rule's."""
    lines = ["At the same achieved error (the peer's sweep interpolated, log-log): "
             "peer's evaluations / VESKAL's, peer's time / VESKAL's (VESKAL's run s where "
             "measured, else its whole process); \"floor\": the error is within "
             f"{FLOOR_MARGIN:g}x of what rounding the inputs to single precision does alone"]
    for p in problems:
        ours = [r for r in table if r["problem"] == p.key and r["method"] in
                ("VESKAL irule 9", "VESKAL irule 10") and "error" in r]
        if not ours:
            lines.append(f"  {p.title:22} no result of irule 9 or 10")
        peers = sorted({r["method"] for r in table if r["problem"] == p.key and
                        r["method"].startswith("SciPy") and "single" not in r["method"]})
        for r in ours:
            parts = []
            for peer in peers:
                curve = [r2 for r2 in table if r2["problem"] == p.key and r2["method"] == peer
                         and "error" in r2]
                e = interpolate([(c["evaluations"], c["error"]) for c in curve], r["error"])
                s = interpolate([(c["seconds"], c["error"]) for c in curve], r["error"])
                own = r.get("run_seconds") or r["seconds"]
                parts.append(f"{peer[6:]} " + (f"{e / r['evaluations']:.2f}" if e else "-") +
                             " " + (f"{s / own:.1f}x" if s and own > 0 else "-"))
            floor = floors.get(p.key, 0.0)
            mark = " (floor)" if floor > 0 and r["error"] < FLOOR_MARGIN * floor else ""
            lines.append(f"  {p.title:22} {r['method'][7:]:9} ERMAX {r['tolerance']:.0e} "
                         f"error {r['error']:.1e}: " + ", ".join(parts) + mark)
    return "\n".join(lines)


def draw(problems, table, folder, bye_seconds):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib not found (Debian package python3-matplotlib): no picture")
        return None
    palette = {"VESKAL irule 4": "tab:blue", "VESKAL irule 7": "tab:cyan",
               "VESKAL irule 8": "tab:green", "VESKAL irule 9": "black",
               "VESKAL irule 10": "black", "SciPy RK45": "tab:red", "SciPy DOP853": "tab:purple",
               "SciPy Radau": "tab:red", "SciPy BDF": "tab:orange", "SciPy LSODA": "tab:purple",
               "XPPAUT qualrk": "tab:brown", "SciPy RK45 single": "tab:olive", "XPPAUT 5dp": "tab:pink",
               "XPPAUT stiff": "tab:brown"}
    columns = 4
    rows = (2 * len(problems) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(5 * columns, 4 * rows), squeeze=False)
    for n, p in enumerate(problems):
        for j, (field, label) in enumerate((("evaluations", "derivative evaluations"),
                                            ("seconds", "time, s"))):
            ax = axes[(2 * n + j) // columns][(2 * n + j) % columns]
            for method in dict.fromkeys(r["method"] for r in table if r["problem"] == p.key):
                pts = [(r[field], r["error"]) for r in table if r["problem"] == p.key and
                       r["method"] == method and field in r and "error" in r]
                if not pts:
                    continue
                style = "-" if method.startswith("VESKAL") else "--" if method.startswith(
                    "SciPy") else ":"
                ax.loglog([a for a, _ in pts], [b for _, b in pts], style, marker="o",
                          markersize=3, label=method, color=palette.get(method),
                          linewidth=2 if method in ("VESKAL irule 9", "VESKAL irule 10") else 1)
            if field == "seconds":
                ax.axvline(bye_seconds, color="gray", linestyle=":", linewidth=0.8,
                           label="VESKAL session of bye alone")
            ax.set_title(f"{p.title}: error against {label.split(',')[0]}", fontsize=10)
            ax.set_xlabel(label)
            ax.set_ylabel("error at the final time")
            ax.grid(True, which="major", alpha=0.3)
            ax.legend(fontsize=7)
    for k in range(2 * len(problems), rows * columns):
        axes[k // columns][k % columns].axis("off")
    fig.tight_layout()
    path = os.path.join(folder, "work_precision.png")
    fig.savefig(path, dpi=80)
    return path


if __name__ == "__main__":
    main()
