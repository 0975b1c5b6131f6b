#!/bin/sh
# Builds the system and runs the whole test suite twice: a normal build in
# build/, and one under AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/.
set -e
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
"$here/scripts/install-deps.sh"
# The tests are switched on whatever an earlier configure (./run.sh) left in
# the cache, and a run that finds no tests fails.
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_TESTS=ON > /dev/null
cmake --build "$here/build" -j "$jobs"
(cd "$here/build" && ctest --output-on-failure --no-tests=error -j "$jobs")
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVESKAL_SANITIZE=ON \
  -DVESKAL_TESTS=ON > /dev/null
cmake --build "$here/build-asan" -j "$jobs"
(cd "$here/build-asan" && ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --no-tests=error -j "$jobs")
echo "All tests passed."
