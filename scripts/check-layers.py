#!/usr/bin/env python3
"""Fails when an #include points against the layer order.

The interpreter's folders form layers, bottom to top, as the README's Layout
section draws them. A file may include its own folder and the folders below
it, never one above. tests/, bench/ and fuzz/ stand outside the order and may
include anything. The dispatcher is the one file that knows all folders: it
builds the statement table from every folder's handlers.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "core", "language", "data", "simulation", "session", "app"]
OUTSIDE = {"tests", "bench", "fuzz"}
KNOWS_ALL = {"session/dispatcher.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        relative = path.relative_to(root)
        folder = relative.parts[0]
        if len(relative.parts) < 2 or folder.startswith(".") or folder.startswith("build"):
            continue
        if folder in OUTSIDE:
            continue
        if folder not in rank:
            faults.append(f"{relative}: folder {folder}/ has no place in the layer order")
            continue
        name = relative.as_posix()
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1).split("/")[0]
            if target not in rank:
                if target in OUTSIDE:
                    faults.append(f"{name}:{number}: includes {match.group(1)} from {target}/")
                continue
            if rank[target] > rank[folder] and name not in KNOWS_ALL:
                faults.append(f"{name}:{number}: {folder}/ includes {match.group(1)}, "
                              f"a layer above it")
    for fault in faults:
        print(fault)
    if faults:
        print("The includes above point against the layer order "
              + " -> ".join(LAYERS) + " (see README.md, Layout).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
