#!/bin/sh
# Makes docs/first-session.png, the picture of the README's first session:
# the lines typed there (between the first-session marks, each after the
# prompt ">") are piped into the program in stream mode in a scratch folder,
# and the graph the program saved of that run is kept.
#   usage: scripts/make-readme-picture.sh [PROGRAM [OUTPUT]]
# (defaults: build/veskal, docs/first-session.png)
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$(dirname "${1:-$here/build/veskal}")" && pwd)/$(basename "${1:-$here/build/veskal}")
output=${2:-$here/docs/first-session.png}
[ -x "$program" ] || { echo "$0: no program $program (build it first: cmake --build build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/<!-- first-session -->/,/<!-- \/first-session -->/s/^    >//p' "$here/README.md" > "$work/session.in"
[ -s "$work/session.in" ] || { echo "$0: README.md has no first session" >&2; exit 1; }
(cd "$work" && "$program" 0 < session.in > session.out)
[ -f "$work/DOVIZO-001.png" ] || { echo "$0: the session saved no graph:" >&2; cat "$work/session.out" >&2; exit 1; }
cp "$work/DOVIZO-001.png" "$output"
echo "$output"
