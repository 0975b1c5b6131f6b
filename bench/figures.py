#!/usr/bin/env python3
"""Every speed figure that README.md and bench/README.md state, in one run.

For each piece of work the programs take turns in every round (the order
reversed every other round, so that a drift of the machine's load falls on
all of them alike); the script prints the medians of the rounds, each
ratio as the median of the rounds' paired ratios, the load average at the
start and the end, and the machine.

Models (RK4, whole-process times, VESKAL typed in stream mode):
  VESKAL native     the machine-code engine
  VESKAL portable   VESKAL_ENGINE=portable
  C++ -O2           the plain RK4 loop over a double state, the model in
                    double (bench/models.py's programs for Lorenz and
                    FPU-beta, bench/reference/rk4_plain.h for the others)
  C++ -O3 native    the same program built -O3 -march=native: the limit
                    with arithmetic VESKAL may not use (double variables,
                    fused multiply-add)
  same arith.       the model and rule with VESKAL's own arithmetic, built
                    -O3 -march=native -ffp-contract=off
                    (bench/reference/rk4_same_arithmetic.h): the fair limit
  same, x86-64      the same built -O3 -ffp-contract=off for plain x86-64
                    (SSE2), at times the faster of the two
The same-arithmetic programs must print what both engines print: the
script says whether they do.

Beside them: XPPAUT and SciPy's solve_ivp on Lorenz and FPU-beta (as
bench/peers.py runs them), the three job-control loops against python3 and
Lua 5.4 (bench/jobcontrol.py's programs), a session that only says `bye`,
and, when the Google Benchmark program is there, bench/interpreter_bench.cpp.

Usage: bench/figures.py [VESKAL] [--rounds N] [--bench VESKAL_BENCH] [--only PARTS]
  VESKAL   default build/veskal; --rounds default 5; --bench default the
  veskal_bench beside VESKAL, if there; PARTS a comma list of
  models,peers,jobs,start,gbench (default all).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "reference")

# The other scripts read their own command line when imported (and leave
# no compiled copies in bench/).
sys.dont_write_bytecode = True
_argv, sys.argv = sys.argv, sys.argv[:1]
sys.path.insert(0, HERE)
import jobcontrol  # noqa: E402
import models  # noqa: E402
import peers  # noqa: E402

sys.argv = _argv

SAME_FLAGS = ["-O3", "-march=native", "-ffp-contract=off"]
NATIVE_FLAGS = ["-O3", "-march=native"]
# The same arithmetic for plain x86-64 (SSE2), which is at times the faster.
GENERIC_SAME_FLAGS = ["-O3", "-ffp-contract=off"]


class Run:
    """One process and its wall time."""

    def __init__(self, args, stdin="", env=None, cwd=None):
        start = time.perf_counter()
        done = subprocess.run(args, input=stdin, capture_output=True, text=True, env=env, cwd=cwd)
        self.wall = time.perf_counter() - start
        self.out = done.stdout
        if done.returncode != 0:
            sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")


def processor_time(args, stdin="", env=None, cwd=None):
    """User + system time (s) of one process, its output thrown away."""
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env, cwd=cwd, text=True)
    p.stdin.write(stdin)
    p.stdin.close()
    _, status, used = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return used.ru_utime + used.ru_stime


GNU_TIME = "/usr/bin/time"


def usage(args, stdin="", env=None, cwd=None):
    """Processor time (user + system, s, in steps of 10 ms) and peak memory
    (MB) of one process, as GNU time (Debian's `time`) reports them, or
    None without it. (A process started from Python inherits Python's peak
    memory in its own.)"""
    if not os.path.exists(GNU_TIME):
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        Run([GNU_TIME, "-o", report.name, "-f", "%U %S %M", *args], stdin, env, cwd)
        user, system, peak = report.read().split()[-3:]
    return float(user) + float(system), int(peak) / 1024


# --- the models ---

def veskal_model(program):
    # NN=3: two communication intervals. The program reads DT=0.0001 as
    # 9.99999902E-5, so that the one interval of NN=2 (TMAX 100) is
    # 1 000 000.098 steps: more than the 0.05 of a step within which a
    # fixed step is taken to divide an interval, and the test of t ends it
    # one step later, after 1 000 001 steps. Each interval of 50 is
    # 500 000.049 steps and is counted: the run makes the TMAX/DT steps
    # the references make.
    assert "NN=2" in program
    return program.replace("NN=2", "NN=3")


def chain_program(n):
    setup = [f"x{i}={i}/{n + 1}" for i in range(1, n + 1)]
    dynamic = ["d/dt x1=1-x1"] + [f"d/dt x{i}=x{i - 1}-x{i}" for i in range(2, n + 1)]
    return models.program(setup, dynamic, 10, "0.00001", f"x1,x{(n + 1) // 2},x{n}")


def algebraic_program(n):
    dynamic = ["a1=x*c+1"] + [f"a{i}=a{i - 1}*c+x" for i in range(2, n + 1)]
    dynamic.append(f"d/dt x=1-a{n}*c")
    return models.program(["x=0|c=0.5"], dynamic, 5, "0.0001", "x,x,x")


# (key, title, VESKAL program, evaluations, plain C++: text or (file, defines),
#  same-arithmetic C++: (file, defines))
MODELS = [
    ("lorenz", "Lorenz, RK4, 4 million evaluations", models.LORENZ_VESKAL, 4_000_000,
     models.LORENZ_CPP, ("lorenz.cpp", [])),
    ("fpu", "FPU-beta, 50 masses (100 states), RK4", models.fpu_veskal(), 400_000,
     models.FPU_CPP, ("fpu.cpp", [])),
] + [
    (f"chain{n}", f"linear chain, {n} state{'s' if n > 1 else ''}, RK4", chain_program(n),
     4_000_000, ("chain.cpp", [f"-DSTATES={n}", "-DSTEPS=1000000"]),
     ("chain.cpp", [f"-DSTATES={n}", "-DSTEPS=1000000"]))
    for n in (1, 10, 50)
] + [
    ("algebraic", "450 algebraic statements, 1 state, RK4", algebraic_program(450), 200_000,
     ("algebraic.cpp", ["-DSTATEMENTS=450", "-DSTEPS=50000"]),
     ("algebraic.cpp", ["-DSTATEMENTS=450", "-DSTEPS=50000"])),
]

NUMBER = r"(-?\d\.\d{5}E[+-]\d\d)"
VALUE = re.compile(rf"^\s*{NUMBER}\s+{NUMBER}\s+{NUMBER}\s*$", re.M)


def printed(out):
    """The values the model's `print` shows (the first line of three numbers)."""
    m = VALUE.search(out)
    return m.groups() if m else None


def build(folder, name, source, defines, flags):
    binary = os.path.join(folder, name)
    if "\n" in source:  # a program's text
        path = os.path.join(folder, name + ".cpp")
        with open(path, "w") as f:
            f.write(source)
    else:
        path = os.path.join(REFERENCE, source)
    subprocess.run(["g++", "-std=c++20", *flags, *defines, "-I", REFERENCE, "-o", binary, path],
                   check=True)
    return binary


def alternate(rounds, runs):
    """Runs each of `runs` (name -> function giving a time) once a round, the
    order reversed every other round; returns name -> list of times."""
    times = {name: [] for name in runs}
    names = list(runs)
    for r in range(rounds):
        for name in (names if r % 2 == 0 else names[::-1]):
            times[name].append(runs[name]())
    return times


def paired(times, a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def measure_models(veskal, folder, rounds, only_models):
    plain_env = {k: v for k, v in os.environ.items() if k != "VESKAL_ENGINE"}
    engines = {"native": plain_env, "portable": {**plain_env, "VESKAL_ENGINE": "portable"}}
    rows = []
    for key, title, program, evaluations, plain, same in MODELS:
        if only_models and key not in only_models:
            continue
        program = veskal_model(program)
        if isinstance(plain, str):
            plain_src, plain_defs = plain, []
        else:
            plain_src, plain_defs = plain[0], plain[1] + ["-DPLAIN"]
        binaries = {
            "C++ -O2": build(folder, key + "_o2", plain_src, plain_defs, ["-O2"]),
            "C++ -O3 native": build(folder, key + "_o3", plain_src, plain_defs, NATIVE_FLAGS),
            "same arith.": build(folder, key + "_same", same[0], same[1], SAME_FLAGS),
            "same, x86-64": build(folder, key + "_same_generic", same[0], same[1],
                                  GENERIC_SAME_FLAGS),
        }
        outputs = {}

        def veskal_run(engine):
            def run():
                r = Run([veskal, "0"], program, engines[engine], folder)
                if "Error" in r.out:
                    sys.exit(f"the model failed in VESKAL ({engine}):\n{r.out}")
                outputs[engine] = printed(r.out)
                return r.wall
            return run

        def reference_run(name):
            def run():
                r = Run([binaries[name]], "", None, folder)
                outputs[name] = r.out.split()
                return r.wall
            return run

        runs = {"native": veskal_run("native"), "portable": veskal_run("portable")}
        runs.update({name: reference_run(name) for name in binaries})
        times = alternate(rounds, runs)
        same_values = outputs["native"] is not None and outputs["native"] == outputs["portable"] \
            and list(outputs["native"]) == outputs["same arith."] == outputs["same, x86-64"]
        peak = usage([veskal, "0"], program, engines["native"], folder)
        rows.append((key, title, evaluations, times, same_values, outputs, peak))
    return rows


def print_models(rows):
    print("\nModels: median whole-process time; in brackets million evaluations/s; ratios are")
    print("medians of the rounds' paired ratios (VESKAL's time over the reference's)")
    names = ["native", "portable", "C++ -O2", "C++ -O3 native", "same arith.", "same, x86-64"]
    print(f"  {'work':40}" + "".join(f"{n:>20}" for n in names))
    for key, title, evaluations, times, same, outputs, memory in rows:
        cells = []
        for n in names:
            m = statistics.median(times[n])
            cells.append(f"{m * 1000:8.1f} ms ({evaluations / m / 1e6:5.1f})")
        print(f"  {title:40}" + "".join(f"{c:>20}" for c in cells))
    print()
    print(f"  {'work':40}{'native/O2':>11}{'portable/O2':>13}{'native/same':>13}"
          f"{'portable/same':>15}{'native/x86-64':>15}{'native/O3':>11}{'same/O2':>9}"
          "  printed values, VESKAL's peak memory")
    for key, title, evaluations, times, same, outputs, memory in rows:
        check = "VESKAL's = the same arithmetic's" if same else \
            f"DIFFER: VESKAL {outputs['native']} {outputs['portable']}," \
            f" same arith. {outputs['same arith.']} {outputs['same, x86-64']}"
        print(f"  {title:40}{paired(times, 'native', 'C++ -O2'):11.2f}"
              f"{paired(times, 'portable', 'C++ -O2'):13.2f}"
              f"{paired(times, 'native', 'same arith.'):13.2f}"
              f"{paired(times, 'portable', 'same arith.'):15.2f}"
              f"{paired(times, 'native', 'same, x86-64'):15.2f}"
              f"{paired(times, 'native', 'C++ -O3 native'):11.2f}"
              f"{paired(times, 'same arith.', 'C++ -O2'):9.2f}  {check}, "
              + (f"{memory[1]:.1f} MB" if memory else "-"))


# --- the peers ---

def measure_peers(veskal, folder, rounds):
    xppaut = shutil.which("xppaut")
    scipy = peers.python_with_scipy()
    plain_env = {k: v for k, v in os.environ.items() if k != "VESKAL_ENGINE"}
    print("\nPeers (as bench/peers.py runs them): evaluations/s, and time per evaluation over"
          " VESKAL native's")
    if not xppaut:
        print("  xppaut not found (Debian package xppaut): left out")
    if not scipy:
        print("  SciPy not found (Debian package python3-scipy): left out")
    for title, model, cpp, ode, scipy_script, evaluations in peers.MODELS:
        model = veskal_model(model)
        ode_file = os.path.join(folder, "model.ode")
        with open(ode_file, "w") as f:
            f.write(ode)
        binary = build(folder, "peer_o2", cpp, [], ["-O2"])
        scipy_rate = []
        scipy_evaluations = [0]

        def xpp():
            r = Run([xppaut, ode_file, "-silent"], "", None, folder)
            with open(os.path.join(folder, "output.dat")) as f:
                last = f.read().split("\n")[-2].split()
            if abs(float(last[0]) - 100) > 1e-6:
                sys.exit(f"XPPAUT stopped at t = {last[0]}")
            return r.wall

        def sci():
            r = Run([scipy, "-c", scipy_script], "", None, folder)
            nfev, seconds, status = r.out.split()
            if status != "0":
                sys.exit(f"solve_ivp ended with status {status}")
            scipy_evaluations[0] = int(nfev)
            scipy_rate.append(int(nfev) / float(seconds))
            # its time for VESKAL's number of evaluations
            return evaluations / scipy_rate[-1]

        def own():
            r = Run([veskal, "0"], model, plain_env, folder)
            if "Error" in r.out or printed(r.out) is None:
                sys.exit(f"the model failed in VESKAL:\n{r.out}")
            return r.wall

        runs = {"VESKAL native": own,
                "C++ -O2": lambda: Run([binary], "", None, folder).wall}
        if xppaut:
            runs["XPPAUT"] = xpp
        if scipy:
            runs["SciPy solve_ivp RK45"] = sci
        times = alternate(rounds, runs)
        print(f"  {title}")
        for name, measured in times.items():
            rate = evaluations / statistics.median(measured)
            note = f" ({scipy_evaluations[0]} evaluations, the solve_ivp call alone)" \
                if name.startswith("SciPy") else ""
            print(f"    {name:22} {rate / 1e6:10.3f} million evaluations/s"
                  f"{paired(times, name, 'VESKAL native'):9.1f}x{note}")


# --- the job-control loops ---

def measure_jobs(veskal, folder, rounds):
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    lua = "/usr/bin/lua5.4" if os.path.exists("/usr/bin/lua5.4") else shutil.which("lua5.4")
    print("\nJob-control loops (bench/jobcontrol.py's programs): median whole-process time;"
          " VESKAL's time over each")
    if not lua:
        print("  lua5.4 not found (Debian package lua5.4): left out")
        return
    print(f"  {'loop':8}{'VESKAL':>10}{'python3':>10}{'Lua':>10}{'Lua locals':>12}"
          f"{'/python3':>10}{'/Lua':>7}{'/Lua locals':>13}")
    for name, (program, py, lua_globals, lua_locals, expect) in jobcontrol.LOOPS.items():
        scripts = {}
        for kind, text in (("py", py), ("lua", lua_globals), ("lual", lua_locals)):
            scripts[kind] = os.path.join(folder, f"{name}.{kind}")
            with open(scripts[kind], "w") as f:
                f.write(text)

        def checked(args, stdin=""):
            def run():
                r = Run(args, stdin, None, folder)
                if not any(e in r.out for e in expect) or "Error" in r.out:
                    sys.exit(f"{' '.join(args)} printed:\n{r.out}")
                return r.wall
            return run

        times = alternate(rounds, {
            "veskal": checked([veskal, "0"], program),
            "python3": checked([python, scripts["py"]]),
            "lua": checked([lua, scripts["lua"]]),
            "lua locals": checked([lua, scripts["lual"]]),
        })
        m = {k: statistics.median(v) for k, v in times.items()}
        print(f"  {name:8}{m['veskal']:9.3f}s{m['python3']:9.3f}s{m['lua']:9.3f}s"
              f"{m['lua locals']:11.3f}s{paired(times, 'veskal', 'python3'):10.2f}"
              f"{paired(times, 'veskal', 'lua'):7.2f}{paired(times, 'veskal', 'lua locals'):13.2f}")


# --- start-up, and the Google Benchmark program ---

def measure_start(veskal, folder, rounds):
    count = max(rounds, 5)
    walls = [Run([veskal, "0"], "bye\n", None, folder).wall for _ in range(count)]
    print(f"\nA session that only says `bye`, {count} times: median wall time, processor time,"
          " peak memory")
    cpu = [processor_time([veskal, "0"], "bye\n", None, folder) for _ in range(count)]
    used = usage([veskal, "0"], "bye\n", None, folder)
    print(f"  {statistics.median(walls) * 1000:.1f} ms,"
          f" {statistics.median(cpu) * 1000:.1f} ms processor, "
          + (f"{used[1]:.1f} MB" if used else f"peak memory left out (no {GNU_TIME})"))


def measure_gbench(bench, rounds):
    rounds = max(rounds, 3)
    print(f"\nbench/interpreter_bench.cpp ({os.path.relpath(bench)}): medians of {rounds}"
          " repetitions")
    done = subprocess.run([bench, f"--benchmark_repetitions={rounds}",
                           "--benchmark_report_aggregates_only=true"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(f"  failed: {done.stderr.strip()}")
        return
    for line in done.stdout.splitlines():
        if line.startswith("BM_") and "_median" in line:
            print("  " + line)


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return cpu


def build_type(veskal):
    """The CMake build type of VESKAL's folder, if it says."""
    try:
        with open(os.path.join(os.path.dirname(veskal), "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "no build type"
    except OSError:
        pass
    return "build type unknown"


def versions(veskal):
    def first_line(args):
        try:
            done = subprocess.run(args, capture_output=True, text=True)
            return (done.stdout or done.stderr).strip().splitlines()[0].split("  ")[0]
        except (OSError, IndexError):
            return "-"
    return (first_line([veskal, "--version"]), first_line(["g++", "--version"]),
            first_line(["lua5.4", "-v"]), first_line(["/usr/bin/python3", "--version"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("veskal", nargs="?", default=os.path.join(HERE, "..", "build", "veskal"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bench", default=None)
    parser.add_argument("--only", default="models,peers,jobs,start,gbench")
    parser.add_argument("--models", default="", help="comma list of model keys (default all)")
    args = parser.parse_args()
    veskal = os.path.abspath(args.veskal)
    parts = set(args.only.split(","))
    bench = args.bench or os.path.join(os.path.dirname(veskal), "veskal_bench")
    started = time.time()
    print(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {machine()},"
          f" {os.cpu_count()} cores, {args.rounds} rounds")
    print("{} ({} build); {}; {}; {}".format(*versions(veskal)[:1], build_type(veskal),
                                             *versions(veskal)[1:]))
    print("load average %.2f %.2f %.2f at the start" % os.getloadavg())
    with tempfile.TemporaryDirectory() as folder:
        if "models" in parts:
            only = set(filter(None, args.models.split(",")))
            print_models(measure_models(veskal, folder, args.rounds, only))
        if "peers" in parts:
            measure_peers(veskal, folder, args.rounds)
        if "jobs" in parts:
            measure_jobs(veskal, folder, args.rounds)
        if "start" in parts:
            measure_start(veskal, folder, args.rounds)
    if "gbench" in parts:
        if os.path.exists(bench):
            measure_gbench(bench, args.rounds)
        else:
            print(f"\nno {os.path.relpath(bench)} (configure with -DVESKAL_BENCH=ON): the Google"
                  " Benchmark figures are left out")
    print("\nload average %.2f %.2f %.2f at the end" % os.getloadavg()
          + f"; {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
