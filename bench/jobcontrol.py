#!/usr/bin/env python3
"""Speed of the job-control language beside python3 and Lua 5.4.

Three loops, each written as a VESKAL program typed into build/veskal in
stream mode, as a python3 script and as a Lua 5.4 script (globals, as every
VESKAL name is, and locals for scale):

  trig     s = s + sin(i)*cos(i) for i = 1..10^6
  func     10^6 calls of a one-line FUNCTION
  primes   the primes below 50 000 by trial division (while ... and ...,
           if/else)

The programs alternate within each round; the script prints the median
whole-process time of each and the ratios of VESKAL's median to the
others'. Each program's printed result is checked.

Usage: bench/jobcontrol.py [VESKAL] [ROUNDS]   (default build/veskal, 7 rounds)
Needs python3 and lua5.4 (Debian packages) on the PATH.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
VESKAL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "veskal")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 7


def veskal_program(lines):
    return "\n".join(f"{10 * (k + 1)} {line}" for k, line in enumerate(lines)) + "\nrun\nbye\n"


# name: (VESKAL program, python3, Lua with globals, Lua with locals, text the output must hold)
LOOPS = {
    "trig": (
        veskal_program(["s=0", "for i=1 to 1000000", "s=s+sin(i)*cos(i)", "next", "print s"]),
        "import math\ns = 0.0\nfor i in range(1, 1000001):\n    s = s + math.sin(i) * math.cos(i)\n"
        "print(s)\n",
        "s = 0.0\nfor i = 1, 1000000 do\n  s = s + math.sin(i) * math.cos(i)\nend\nprint(s)\n",
        "local s = 0.0\nfor i = 1, 1000000 do\n  s = s + math.sin(i) * math.cos(i)\nend\nprint(s)\n",
        ("-1.24", "-0.124"),
    ),
    "func": (
        veskal_program(["FUNCTION f(x)=x*0.5+1", "s=0", "for i=1 to 1000000", "s=f(i)", "next",
                        "print s"]),
        "def f(x):\n    return x * 0.5 + 1\ns = 0.0\nfor i in range(1, 1000001):\n    s = f(i)\n"
        "print(s)\n",
        "function f(x) return x * 0.5 + 1 end\ns = 0.0\nfor i = 1, 1000000 do\n  s = f(i)\nend\n"
        "print(s)\n",
        "local function f(x) return x * 0.5 + 1 end\nlocal s = 0.0\nfor i = 1, 1000000 do\n"
        "  s = f(i)\nend\nprint(s)\n",
        ("5.00001E+05", "500001"),
    ),
    "primes": (
        veskal_program(["c=0", "for n=2 to 49999", "d=2", "while d*d<=n and n-trnc(n/d)*d<>0",
                        "d=d+1", "end while", "if d*d>n then c=c+1 | else proceed", "next",
                        "print c"]),
        "c = 0\nfor n in range(2, 50000):\n    d = 2\n    while d * d <= n and n % d != 0:\n"
        "        d = d + 1\n    if d * d > n:\n        c = c + 1\nprint(c)\n",
        "c = 0\nfor n = 2, 49999 do\n  d = 2\n  while d * d <= n and n % d ~= 0 do\n"
        "    d = d + 1\n  end\n  if d * d > n then c = c + 1 end\nend\nprint(c)\n",
        "local c = 0\nfor n = 2, 49999 do\n  local d = 2\n  while d * d <= n and n % d ~= 0 do\n"
        "    d = d + 1\n  end\n  if d * d > n then c = c + 1 end\nend\nprint(c)\n",
        ("5.13300E+03", "5133"),
    ),
}


def timed(args, stdin, cwd, expect):
    start = time.perf_counter()
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, cwd=cwd)
    elapsed = time.perf_counter() - start
    if done.returncode != 0 or not any(e in done.stdout for e in expect) or "Error" in done.stdout:
        sys.exit(f"{' '.join(args)} failed:\n{done.stdout}\n{done.stderr}")
    return elapsed


def main():
    veskal = os.path.abspath(VESKAL)
    # Debian's python3 and lua5.4, ahead of any other on the PATH.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    lua = "/usr/bin/lua5.4" if os.path.exists("/usr/bin/lua5.4") else shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 is needed: apt-get install lua5.4")
    with tempfile.TemporaryDirectory() as folder:
        for name, (program, py, lua_globals, lua_locals, expect) in LOOPS.items():
            scripts = {}
            for kind, text in (("py", py), ("lua", lua_globals), ("lual", lua_locals)):
                scripts[kind] = os.path.join(folder, f"{name}.{kind}")
                with open(scripts[kind], "w") as f:
                    f.write(text)
            runs = {
                "veskal": lambda: timed([veskal, "0"], program, folder, expect),
                "python3": lambda: timed([python, scripts["py"]], "", folder, expect),
                "lua5.4": lambda: timed([lua, scripts["lua"]], "", folder, expect),
                "lua5.4 locals": lambda: timed([lua, scripts["lual"]], "", folder, expect),
            }
            times = {k: [] for k in runs}
            for _ in range(ROUNDS):
                for k, run in runs.items():
                    times[k].append(run())
            medians = {k: statistics.median(v) for k, v in times.items()}
            print(name)
            for k, m in medians.items():
                ratio = "" if k == "veskal" else f"   veskal / {k}: {medians['veskal'] / m:.2f}"
                print(f"  {k:14} {m:7.3f} s{ratio}")


if __name__ == "__main__":
    main()
