#!/bin/sh
# The whole sweep on this machine: one stream-mode session per value of
# values.txt (or of the arguments after OUTDIR), run side by side by GNU
# parallel, then gathered into OUTDIR/table.txt and OUTDIR/overlay.png.
#   usage: sweep.sh [OUTDIR [VALUE...]]      (OUTDIR defaults to ./sweep-out)
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-sweep-out}
[ $# -gt 0 ] && shift
command -v parallel > /dev/null 2>&1 ||
  { echo "$0: GNU parallel is not installed (Debian: apt-get install parallel)" >&2; exit 3; }
if [ $# -gt 0 ]; then
  parallel --will-cite --halt now,fail=1 "$here/run-one.sh" {} "$out" ::: "$@"
else
  parallel --will-cite --halt now,fail=1 "$here/run-one.sh" {} "$out" :::: "$here/values.txt"
fi
python3 "$here/gather.py" "$out"
