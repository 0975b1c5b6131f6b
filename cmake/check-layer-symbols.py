#!/usr/bin/env python3
"""Fails when a layer's library calls into a layer above it.

The arguments are nm and the layers' static libraries, bottom to top. A
symbol that a library uses and does not define must come from a library
below it (or from outside the interpreter): a declaration written by hand
passes every include check, but not this one.
"""
import subprocess
import sys


def symbols(nm, library):
    """The symbols the library defines and those it uses, by name."""
    out = subprocess.run([nm, "--defined-only", "--extern-only", library],
                         capture_output=True, text=True, check=True).stdout
    defined = {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3}
    out = subprocess.run([nm, "--undefined-only", library],
                         capture_output=True, text=True, check=True).stdout
    used = {line.split()[-1] for line in out.splitlines() if line.split()}
    return defined, used - defined


def main():
    nm, libraries = sys.argv[1], sys.argv[2:]
    tables = [symbols(nm, library) for library in libraries]
    faults = []
    for rank, (_, used) in enumerate(tables):
        for above in range(rank + 1, len(tables)):
            for name in sorted(used & tables[above][0]):
                demangled = subprocess.run(["c++filt", name], capture_output=True,
                                           text=True).stdout.strip() or name
                faults.append(f"{libraries[rank]} uses {demangled}, defined in {libraries[above]}")
    for fault in faults:
        print(fault)
    if faults:
        print("The libraries above call into layers above their own (see README.md, Layout).")
        return 1
    print(f"{len(libraries)} layers, no call upward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
