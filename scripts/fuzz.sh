#!/bin/sh
# Builds the libFuzzer harnesses (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for a given time,
# all side by side (with -j N, N at a time); then prints each harness's
# executions, coverage and findings.
#
#   scripts/fuzz.sh [-j N] [--ci] SECONDS [HARNESS...]
#
# HARNESS is console, files, channels, keys, dynamic or kept (default: all
# six). The corpus of
# each lives in build-fuzz/corpus/<harness>, seeded from the session
# transcripts and fuzz/regressions/<harness>; what a harness finds (a crash,
# a sanitizer report, an input that runs longer than a second: a hang)
# lands in build-fuzz/findings/<harness>/. With --ci the harnesses start
# from the regression corpus alone and keep nothing, and any finding fails.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
ci=0
parallel=0
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1; shift ;;
    -j) parallel=$2; shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:?usage: scripts/fuzz.sh [-j N] [--ci] SECONDS [HARNESS...]}
shift
harnesses=${*:-console files channels keys dynamic kept}
# All of them at once unless -j says otherwise.
[ "$parallel" -gt 0 ] || parallel=$(echo $harnesses | wc -w)
out="$here/build-fuzz"
compiler=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$compiler" ] || { echo "clang++ is needed for the fuzz harnesses." >&2; exit 2; }

cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKAL_FUZZ=ON -DVESKAL_TESTS=OFF -DVESKAL_BENCH=OFF -DVESKAL_WERROR=ON -DVESKAL_SANITIZE=OFF \
  -DVESKAL_WINDOW=OFF -DVESKAL_MACHINE_CODE=ON
cmake --build "$out" -j "$(nproc)" > "$out/build.log" 2>&1 ||
  { cat "$out/build.log"; exit 1; }

# The dictionary: every keyword, built-in function and system variable.
{
  sed -n 's/^ *X(k[A-Za-z0-9]*, *\("[^"]*"\).*/\1/p' "$here/core/keywords.h"
  grep -o '"[A-Za-z0-9]*"' "$here/core/builtin_functions.h"
  sed -n 's/^ *X(k[A-Za-z]*, *\("[^"]*"\), *[0-9]*).*/\1/p' "$here/core/workspace.h"
  printf '%s\n' '"|"' '"d/dt"' '"\x0a"' '"\xe0\x3b"' '"\xe0\x44"' '"\x1b[A"' '"\x1b[21~"'
} | sort -u > "$out/veskal.dict"

seed() {  # seed HARNESS FOLDER: the first seeds of a fresh corpus
  h=$1
  dir=$2
  mkdir -p "$dir"
  cp "$here/fuzz/regressions/$h/"* "$dir/" 2>/dev/null || true
  [ "$ci" -eq 1 ] && return
  for script in "$here"/tests/sessions/*.in; do
    name=$(basename "$script" .in)
    case $h in
      console | kept) cp "$script" "$dir/$name" ;;
      keys) { printf '\001'; cat "$script"; } > "$dir/$name" ;;
      dynamic)  # the segments of the session's programs, without line numbers
        awk '/^[0-9]+ *DYNAMIC/ { on = 1; next } !/^[0-9]/ { on = 0 } on { sub(/^[0-9]+ */, ""); print }' \
          "$script" > "$dir/$name"
        [ -s "$dir/$name" ] || rm -f "$dir/$name"
        ;;
      channels)
        { printf '\000'; grep -v '^[0-9]' "$script" | head -20; } > "$dir/$name-text"
        ;;
      files)
        # Sessions without program lines give no program to seed from.
        grep -q '^[0-9]' "$script" || continue
        { printf '\001'; grep '^[0-9]' "$script" | sed 's/^[0-9]* //'; } > "$dir/$name-src"
        { printf '\002'; grep '^[0-9]' "$script"; } > "$dir/$name-lst"
        # The program as `save` writes it: a .PRC image.
        work=$(mktemp -d)
        (cd "$work" && { grep '^[0-9]' "$script"; echo "save 'S'"; echo bye; } |
          "$out/veskal" 0 > /dev/null 2>&1 || true)
        [ -f "$work/S.PRC" ] && { printf '\000'; cat "$work/S.PRC"; } > "$dir/$name-prc"
        rm -rf "$work"
        ;;
    esac
  done
  if [ "$h" = channels ]; then
    printf '\001\000\000\200\077\000\000\000\100\000\000\100\100' > "$dir/floats"
  fi
}

mkdir -p "$out/logs"
running=0
for h in $harnesses; do
  if [ "$ci" -eq 1 ]; then
    corpus=$(mktemp -d)
    findings=$(mktemp -d)
  else
    corpus="$out/corpus/$h"
    findings="$out/findings/$h"
    mkdir -p "$findings"
  fi
  [ -d "$corpus" ] && [ -n "$(ls -A "$corpus" 2>/dev/null)" ] || seed "$h" "$corpus"
  echo "$corpus" > "$out/logs/$h.corpus"
  echo "$findings" > "$out/logs/$h.findings"
  # Each harness works in a scratch folder of its own (TMPDIR), in memory
  # where the machine has it: a disk busy with other work can hold an unlink
  # past the hang limit.
  shm=/dev/shm
  [ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
  scratch=$(mktemp -d "$shm/veskal-fuzz.XXXXXX")
  (cd "$findings" && TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz_$h" "$corpus" "$here/fuzz/regressions/$h" -dict="$out/veskal.dict" \
      -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$findings/" -print_final_stats=1 > "$out/logs/$h.log" 2>&1; \
    rm -rf "$scratch") &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait; running=0; fi
done
wait

status=0
printf '%-10s %12s %8s %8s %9s\n' harness executions cov ft findings
for h in $harnesses; do
  log="$out/logs/$h.log"
  findings=$(cat "$out/logs/$h.findings")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  printf '%-10s %12s %8s %8s %9s\n' "$h" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$found"
  if [ "$found" -ne 0 ] || [ -z "$runs" ]; then
    status=1
    find "$findings" -type f | sed 's/^/  /'
    grep -m3 -E "ERROR|runtime error|key decoder" "$log" | sed 's/^/  /' || true
  fi
  if [ "$ci" -eq 1 ]; then rm -rf "$(cat "$out/logs/$h.corpus")" "$findings"; fi
done
exit $status
