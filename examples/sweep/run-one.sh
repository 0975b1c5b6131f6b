#!/bin/sh
# Runs one session of the sweep: the oscillator with damping ratio VALUE, in
# a stream-mode session of its own in OUTDIR/z-VALUE. The program is $VESKAL,
# else veskal from PATH. Leaves there SWEEP.TIM (the stash file: t, x, v at
# every point), SWEEP-001.png (the graph), session.out (what the screen
# showed) and the file value.
#   usage: run-one.sh VALUE OUTDIR
set -e
[ $# -eq 2 ] || { echo "usage: $0 VALUE OUTDIR" >&2; exit 2; }
value=$1
here=$(cd "$(dirname "$0")" && pwd)
# The session runs in its own folder: a program named by a relative path is
# found from the folder this script was started in.
program=${VESKAL:-veskal}
case $program in
  /*) ;;
  */*) program=$(pwd)/$program ;;
esac
mkdir -p "$2"
dir=$(cd "$2" && pwd)/z-$value
rm -rf "$dir"
mkdir -p "$dir"
cp "$here/oscillator.SRC" "$dir/"
echo "$value" > "$dir/value"
cd "$dir"
# load the model, set the parameter as a program line (run forgets every
# variable), name the program SWEEP, run it, leave the graph (an empty line
# saves it as SWEEP-001.png) and end.
printf "load 'oscillator'\n5 z = %s\nPIC 'SWEEP'\nrun\n\nbye\n" "$value" |
  "$program" 0 > session.out
[ -s SWEEP.TIM ] || { echo "$0: the session for $value wrote no stash file; see $dir/session.out" >&2; exit 1; }
