#!/usr/bin/env python3
"""Derivative evaluations per second of VESKAL beside the tools its users
know, on the two models of bench/models.py: the hand-written C++ (RK4, the
limit), XPPAUT (RK4 with the same step, run with -silent) and SciPy's
solve_ivp (RK45, the model as a Python function; NumPy arrays for the
chain).

VESKAL, the C++ program and XPPAUT are timed as whole processes, the median
of the rounds, each with the same number of evaluations (four per RK4 step).
SciPy chooses its own steps: its rate is the evaluations it reports (nfev)
over the time of the solve_ivp call alone, without the start of Python and
the import of SciPy, which would swamp it.

XPPAUT (Debian's xppaut) and SciPy (python3-scipy) are left out, with a
note, where they are not installed. XPPAUT stores every output point and
stops silently at its storage limit or at a bound on the values, so the
.ode files set BOUND and MAXSTOR far above what the runs reach, and NOUT
so that only the first and last points are kept (as VESKAL's NN=2).

Usage: bench/peers.py [VESKAL] [ROUNDS]   (default build/veskal, 3 rounds)
"""
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import models

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3


def lorenz_ode():
    return """# Lorenz
init x=1,y=1,z=1
x'=10*(y-x)
y'=x*(28-z)-y
z'=x*y-8/3*z
@ meth=rk4, dt=1e-4, total=100, bound=1e9, maxstor=100000, nout=1000000
done
"""
# NOUT must divide the number of steps: XPPAUT integrates NOUT steps at a
# time and would go on beyond TOTAL to the next output point.


def fpu_ode():
    m = models.MASSES
    lines = ["# FPU-beta chain"]
    lines.append("init " + ",".join(f"x{i}={5 * math.sin(math.pi * i / (m + 1)):.9g}"
                                    for i in range(1, m + 1)))
    lines.append("d1=x1")
    lines += [f"d{i}=x{i}-x{i - 1}" for i in range(2, m + 1)]
    lines.append(f"d{m + 1}=-x{m}")
    lines += [f"f{i}=d{i}+d{i}*d{i}*d{i}" for i in range(1, m + 2)]
    for i in range(1, m + 1):
        lines += [f"x{i}'=v{i}", f"v{i}'=f{i + 1}-f{i}"]
    lines.append("@ meth=rk4, dt=1e-3, total=100, bound=1e9, maxstor=100000, nout=100000")
    lines.append("done")
    return "\n".join(lines) + "\n"


# Each script prints the evaluations and the seconds of the solve_ivp call.
SCIPY_LORENZ = """
import time
from scipy.integrate import solve_ivp
def f(t, s):
    x, y, z = s
    return [10 * (y - x), x * (28 - z) - y, x * y - 8 / 3 * z]
start = time.perf_counter()
sol = solve_ivp(f, (0, 100), [1.0, 1.0, 1.0], method="RK45")
print(sol.nfev, time.perf_counter() - start, sol.status)
"""

SCIPY_FPU = """
import time
import numpy as np
from scipy.integrate import solve_ivp
N = %d
def f(t, s):
    x = s[:N]
    e = np.diff(x, prepend=0.0, append=0.0)
    g = e + e * e * e
    return np.concatenate((s[N:], g[1:] - g[:-1]))
s0 = np.zeros(2 * N)
s0[:N] = 5 * np.sin(np.pi * np.arange(1, N + 1) / (N + 1))
start = time.perf_counter()
sol = solve_ivp(f, (0, 100), s0, method="RK45")
print(sol.nfev, time.perf_counter() - start, sol.status)
""" % models.MASSES

MODELS = [
    ("Lorenz, DT 1e-4, TMAX 100", models.LORENZ_VESKAL, models.LORENZ_CPP, lorenz_ode(),
     SCIPY_LORENZ, 4_000_000),
    ("FPU-beta, 50 masses, DT 1e-3, TMAX 100", models.fpu_veskal(), models.FPU_CPP, fpu_ode(),
     SCIPY_FPU, 400_000),
]


# The Python that has SciPy: this one, or the system's (python3-scipy).
def python_with_scipy():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import scipy.integrate"], capture_output=True).returncode == 0:
            return python
    return None


def main():
    veskal = os.path.abspath(models.VESKAL)
    xppaut = shutil.which("xppaut")
    scipy = python_with_scipy()
    print(f"{os.cpu_count()} cores, {ROUNDS} rounds")
    if not xppaut:
        print("xppaut not found (Debian package xppaut): left out")
    if not scipy:
        print("SciPy not found (Debian package python3-scipy): left out")
    plain = {k: v for k, v in os.environ.items() if k != "VESKAL_ENGINE"}
    with tempfile.TemporaryDirectory() as folder:
        for title, model, cpp, ode, scipy_script, evaluations in MODELS:
            source = os.path.join(folder, "model.cpp")
            binary = os.path.join(folder, "model")
            with open(source, "w") as f:
                f.write(cpp)
            subprocess.run(["g++", "-O2", "-o", binary, source], check=True)
            ode_file = os.path.join(folder, "model.ode")
            with open(ode_file, "w") as f:
                f.write(ode)
            times = {"veskal": [], "C++": [], "XPPAUT": []}
            scipy_rates = []
            scipy_evaluations = 0
            for _ in range(ROUNDS):
                t, out = models.timed([veskal, "0"], model, folder, plain)
                if "Error" in out:
                    sys.exit(f"the model failed in veskal:\n{out}")
                times["veskal"].append(t)
                times["C++"].append(models.timed([binary], "", folder)[0])
                if xppaut:
                    t, _ = models.timed([xppaut, ode_file, "-silent"], "", folder)
                    with open(os.path.join(folder, "output.dat")) as f:
                        last = f.read().split("\n")[-2].split()
                    if abs(float(last[0]) - 100) > 1e-6:
                        sys.exit(f"XPPAUT stopped at t = {last[0]}")
                    times["XPPAUT"].append(t)
                if scipy:
                    _, out = models.timed([scipy, "-c", scipy_script], "", folder)
                    nfev, seconds, status = out.split()
                    if status != "0":
                        sys.exit(f"solve_ivp ended with status {status}")
                    scipy_evaluations = int(nfev)
                    scipy_rates.append(int(nfev) / float(seconds))
            print(title)
            limit = evaluations / statistics.median(times["C++"])
            for name, measured in times.items():
                if not measured:
                    continue
                rate = evaluations / statistics.median(measured)
                print(f"  {name:24} {rate:14,.0f} evaluations/s   {limit / rate:7.1f}x the C++ time")
            if scipy_rates:
                rate = statistics.median(scipy_rates)
                print(f"  {'SciPy solve_ivp RK45':24} {rate:14,.0f} evaluations/s   "
                      f"{limit / rate:7.1f}x the C++ time  ({scipy_evaluations} evaluations)")


if __name__ == "__main__":
    main()
