#!/usr/bin/env python3
"""How soon a run stops on SIGINT (what Ctrl-C sends) and on SIGTERM.

A model of 100 coupled, stiff states (x_k' = -k x_k^3 + x_(k-1) + 0.001
sin(k t)) runs over TMAX = 1E+6 in stream mode, so that it is still running
when the signal comes, 1.5 s after the start; the script measures the time
from the signal to the line "Stopped at Line" on standard output, for
rules 3, 9 and 10, and prints the median of the rounds.

Usage: bench/stop_latency.py [VESKAL] [ROUNDS]   (default build/veskal, 3 rounds)
"""
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GIVEN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "veskal")
VESKAL = os.path.abspath(GIVEN)
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
STATES = 100


def program(rule):
    lines, n = [], 10
    for k in range(1, STATES + 1, 10):
        lines.append(f"{n} " + "|".join(f"x{j}=1" for j in range(k, k + 10)))
        n += 10
    for text in [f"TMAX=1E+6 | NN=3 | irule {rule} | ERMAX=1E-7 | DT=1E-3", "drun", "STOP",
                 "DYNAMIC"]:
        lines.append(f"{n} {text}")
        n += 10
    for k in range(1, STATES + 1):
        before = f"x{k - 1}" if k > 1 else "0"
        lines.append(f"{n} d/dt x{k} = 0-{k}*x{k}*x{k}*x{k} + {before} + 0.001*sin(t*{k})")
        n += 10
    return "\n".join(lines) + "\nrun\n"


def latency(rule, sig, folder):
    p = subprocess.Popen([VESKAL, "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=folder)
    p.stdin.write(program(rule).encode())
    p.stdin.flush()
    out = b""
    start = time.time()
    while time.time() - start < 1.5:
        ready, _, _ = select.select([p.stdout], [], [], 0.05)
        if ready:
            out += os.read(p.stdout.fileno(), 65536)
    if b"Error" in out or b"Stopped" in out:
        p.kill()
        sys.exit(f"rule {rule}: the run ended before the signal:\n{out.decode(errors='replace')[-400:]}")
    sent = time.time()
    p.send_signal(sig)
    while b"Stopped" not in out and time.time() - sent < 10:
        ready, _, _ = select.select([p.stdout], [], [], 0.005)
        if ready:
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
    stopped = time.time() - sent
    p.stdin.close()
    p.wait()
    if b"Stopped" not in out:
        sys.exit(f"rule {rule}: no 'Stopped' within 10 s of {sig.name}")
    return stopped


def main():
    folder = tempfile.mkdtemp(prefix="veskal-stop-")
    print(f"VESKAL {GIVEN}, {ROUNDS} rounds, {STATES} states, load average "
          + " ".join(f"{v:.2f}" for v in os.getloadavg()))
    for rule in (3, 9, 10):
        for sig in (signal.SIGINT, signal.SIGTERM):
            times = [latency(rule, sig, folder) for _ in range(ROUNDS)]
            print(f"  irule {rule:2d}  {sig.name:8s} stopped after {statistics.median(times) * 1000:7.1f} ms"
                  f" (median; longest {max(times) * 1000:.1f} ms)")


if __name__ == "__main__":
    main()
