#!/bin/sh
# Builds the system and runs the whole test suite twice: a normal build in
# build/ (with the benchmarks, built but not run), and one under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/. Warnings
# are errors, the C++ sources must be formatted as .clang-format says, no
# include may point against the layer order (scripts/check-layers.py), and a
# run that finds no tests fails. Last, where clang is installed, each fuzz
# harness runs for a minute from its regression corpus (scripts/fuzz.sh).
set -e
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
"$here/scripts/install-deps.sh"
find "$here" \( -path "$here/build" -o -path "$here/build-*" -o -path "$here/.*" \) -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -type f -print0 |
  xargs -0 -r clang-format --dry-run --Werror ||
  { echo "The formatting above differs from .clang-format: run clang-format -i on those files."; exit 1; }
python3 "$here/scripts/check-layers.py" "$here"
# The tests are switched on whatever an earlier configure (./run.sh) left in
# the cache, and a run that finds no tests fails.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_TESTS=ON \
  -DVESKAL_BENCH=ON -DVESKAL_WERROR=ON > /dev/null
cmake --build "$here/build" -j "$jobs"
(cd "$here/build" && ctest --output-on-failure --no-tests=error -j "$jobs")
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVESKAL_SANITIZE=ON \
  -DVESKAL_TESTS=ON -DVESKAL_WERROR=ON > /dev/null
cmake --build "$here/build-asan" -j "$jobs"
# Leaks inside system libraries (tests/library-leaks.supp names them) are not ours.
(cd "$here/build-asan" && ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$here/tests/library-leaks.supp" \
  ctest --output-on-failure --no-tests=error -j "$jobs")
# The fuzz harnesses, briefly, from the regression corpus (fuzz/regressions),
# where clang is there to build them.
if command -v clang++ > /dev/null 2>&1 || command -v clang++-14 > /dev/null 2>&1; then
  "$here/scripts/fuzz.sh" --ci 60
else
  echo "No clang++: the fuzz harnesses are not run."
fi
echo "All tests passed."
