#!/usr/bin/env python3
"""Derivative evaluations per second of the compiled segment, against the
same model and rule written by hand in C++.

Runs each model through build/veskal in stream mode (a program typed on
standard input) on the machine-code engine, again on the portable engine
(VESKAL_ENGINE=portable), and the hand-written C++ (a plain RK4 loop over a
double state, built here with g++ -O2), the three in turn in every round,
and prints the evaluations per second of each and the median ratio of each
engine's time to the C++ program's.

Usage: bench/models.py [VESKAL] [ROUNDS]   (default build/veskal, 5 rounds)
"""
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
VESKAL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "veskal")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def program(setup, dynamic, tmax, dt, show):
    lines = []
    n = 10
    for statement in setup + [f"TMAX={tmax}|DT={dt}|NN=2|irule 3", "drun", "print " + show, "STOP",
                              "DYNAMIC"] + dynamic:
        lines.append(f"{n} {statement}")
        n += 10
    return "\n".join(lines) + "\nrun\nbye\n"


LORENZ_VESKAL = program(["x=1|y=1|z=1"],
                        ["d/dt x=10*(y-x)", "d/dt y=x*(28-z)-y", "d/dt z=x*y-8/3*z"],
                        100, 0.0001, "x,y,z")

LORENZ_CPP = r"""
#include <cstdio>
int main() {
  double s[3] = {1, 1, 1};
  const double h = 1e-4;
  auto f = [](const double* x, double* d) {
    d[0] = 10 * (x[1] - x[0]);
    d[1] = x[0] * (28 - x[2]) - x[1];
    d[2] = x[0] * x[1] - 8.0 / 3.0 * x[2];
  };
  double k1[3], k2[3], k3[3], k4[3], t[3];
  for (long step = 0; step < 1000000; ++step) {
    f(s, k1);
    for (int i = 0; i < 3; ++i) t[i] = s[i] + h / 2 * k1[i];
    f(t, k2);
    for (int i = 0; i < 3; ++i) t[i] = s[i] + h / 2 * k2[i];
    f(t, k3);
    for (int i = 0; i < 3; ++i) t[i] = s[i] + h * k3[i];
    f(t, k4);
    for (int i = 0; i < 3; ++i) s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
  std::printf("%g %g %g\n", s[0], s[1], s[2]);
}
"""

MASSES = 50


def fpu_veskal():
    setup = [f"x{i}=5*sin(PI*{i}/{MASSES + 1})" for i in range(1, MASSES + 1)]
    dynamic = ["d1=x1"] + [f"d{i}=x{i}-x{i - 1}" for i in range(2, MASSES + 1)]
    dynamic += [f"d{MASSES + 1}=-x{MASSES}"]
    dynamic += [f"f{i}=d{i}+d{i}*d{i}*d{i}" for i in range(1, MASSES + 2)]
    for i in range(1, MASSES + 1):
        dynamic += [f"d/dt x{i}=v{i}", f"d/dt v{i}=f{i + 1}-f{i}"]
    return program(setup, dynamic, 100, 0.001, "x1,x25,v25")


FPU_CPP = r"""
#include <cmath>
#include <cstdio>
constexpr int N = 50;
static void f(const double* s, double* d) {
  const double* x = s;
  const double* v = s + N;
  double e[N + 1], g[N + 1];
  for (int i = 0; i <= N; ++i) {
    const double left = i > 0 ? x[i - 1] : 0, right = i < N ? x[i] : 0;
    e[i] = right - left;
    g[i] = e[i] + e[i] * e[i] * e[i];
  }
  for (int i = 0; i < N; ++i) {
    d[i] = v[i];
    d[N + i] = g[i + 1] - g[i];
  }
}
int main() {
  double s[2 * N] = {}, k1[2 * N], k2[2 * N], k3[2 * N], k4[2 * N], t[2 * N];
  for (int i = 0; i < N; ++i) s[i] = 5 * std::sin(M_PI * (i + 1) / (N + 1));
  const double h = 1e-3;
  for (long step = 0; step < 100000; ++step) {
    f(s, k1);
    for (int i = 0; i < 2 * N; ++i) t[i] = s[i] + h / 2 * k1[i];
    f(t, k2);
    for (int i = 0; i < 2 * N; ++i) t[i] = s[i] + h / 2 * k2[i];
    f(t, k3);
    for (int i = 0; i < 2 * N; ++i) t[i] = s[i] + h * k3[i];
    f(t, k4);
    for (int i = 0; i < 2 * N; ++i) s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
  std::printf("%g %g %g\n", s[0], s[24], s[N + 24]);
}
"""

MODELS = [
    ("Lorenz, RK4, DT 1e-4, TMAX 100", LORENZ_VESKAL, LORENZ_CPP, 4_000_000),
    ("FPU-beta, 50 masses, RK4, DT 1e-3, TMAX 100", fpu_veskal(), FPU_CPP, 400_000),
]


def timed(args, stdin, cwd, env=None):
    start = time.perf_counter()
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, cwd=cwd,
                          env=env)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{args[0]} failed:\n{done.stdout}\n{done.stderr}")
    return elapsed, done.stdout


ENGINES = [("native", {}), ("portable", {"VESKAL_ENGINE": "portable"})]


def main():
    veskal = os.path.abspath(VESKAL)
    print(f"{os.cpu_count()} cores, {ROUNDS} rounds")
    plain = {k: v for k, v in os.environ.items() if k != "VESKAL_ENGINE"}
    with tempfile.TemporaryDirectory() as folder:
        for title, model, cpp, evaluations in MODELS:
            source = os.path.join(folder, "model.cpp")
            binary = os.path.join(folder, "model")
            with open(source, "w") as f:
                f.write(cpp)
            subprocess.run(["g++", "-O2", "-o", binary, source], check=True)
            times = {name: [] for name, _ in ENGINES}
            theirs = []
            for _ in range(ROUNDS):
                for name, extra in ENGINES:
                    t, out = timed([veskal, "0"], model, folder, {**plain, **extra})
                    if "Error" in out:
                        sys.exit(f"the model failed in veskal ({name}):\n{out}")
                    times[name].append(t)
                theirs.append(timed([binary], "", folder)[0])
            print(title)
            for name, _ in ENGINES:
                rate = evaluations / statistics.median(times[name])
                print(f"  veskal {name:9} {rate:14,.0f} evaluations/s")
            print(f"  C++ -O2          {evaluations / statistics.median(theirs):14,.0f} evaluations/s")
            for name, _ in ENGINES:
                ratios = [a / b for a, b in zip(times[name], theirs)]
                print(f"  median ratio ({name} / C++): {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
