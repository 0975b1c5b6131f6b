#!/bin/sh
# Builds veskal and veskal-ega in build/ as a user runs them: Release, with
# every option given here, so that nothing an earlier configure of build/
# left in its cache (tests, sanitizers, warnings as errors) carries over.
# ./run.sh and ./test.sh both build build/ through this script, so the two
# cannot drift apart; `(cd build && cpack -G DEB)` packages the result.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DVESKAL_TESTS=OFF \
  -DVESKAL_BENCH=OFF -DVESKAL_WERROR=OFF -DVESKAL_SANITIZE=OFF -DVESKAL_FUZZ=OFF -DVESKAL_MACHINE_CODE=ON
cmake --build "$here/build" -j "$(nproc)" --target veskal veskal-ega > /dev/null
