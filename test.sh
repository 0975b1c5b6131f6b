#!/bin/sh
# Installs what the tests need, checks that the C++ sources are formatted as
# .clang-format says (scripts/check-format.sh, with clang-format 14) and
# that no include points against the layer order (scripts/check-layers.py),
# then runs the whole test suite twice: in build-test/ in Release (the
# configuration users build) with the benchmarks (built, not run), and in
# build-asan/ under AddressSanitizer and UndefinedBehaviorSanitizer.
# Warnings are errors in both, and a run that finds no tests fails. It
# builds the programs in build/ exactly as ./run.sh does and makes the
# Debian package there. Last, each fuzz harness runs for a minute from its
# regression corpus, all side by side (scripts/fuzz.sh).
set -e
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
"$here/scripts/install-deps.sh" test
"$here/scripts/check-format.sh"
python3 "$here/scripts/check-layers.py" "$here"
# Each folder is configured with every option given, so that no setting
# leaks from one run to the next through a cache.
cmake -S "$here" -B "$here/build-test" -DCMAKE_BUILD_TYPE=Release -DVESKAL_TESTS=ON \
  -DVESKAL_BENCH=ON -DVESKAL_WERROR=ON -DVESKAL_SANITIZE=OFF -DVESKAL_FUZZ=OFF -DVESKAL_MACHINE_CODE=ON
cmake --build "$here/build-test" -j "$jobs"
(cd "$here/build-test" && ctest --output-on-failure --no-tests=error -j "$jobs")
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVESKAL_TESTS=ON \
  -DVESKAL_BENCH=OFF -DVESKAL_WERROR=ON -DVESKAL_SANITIZE=ON -DVESKAL_FUZZ=OFF -DVESKAL_MACHINE_CODE=ON
cmake --build "$here/build-asan" -j "$jobs"
# Leaks inside system libraries (tests/library-leaks.supp names them) are not ours.
(cd "$here/build-asan" && ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$here/tests/library-leaks.supp" \
  ctest --output-on-failure --no-tests=error -j "$jobs")
# The programs as ./run.sh builds them, and the package the README makes.
"$here/scripts/build-programs.sh"
(cd "$here/build" && cpack -G DEB > cpack.log 2>&1) || { cat "$here/build/cpack.log"; exit 1; }
echo "The package: $(cd "$here" && ls build/*.deb)"
# The fuzz harnesses, briefly, from the regression corpus (fuzz/regressions).
"$here/scripts/fuzz.sh" --ci 60
echo "All tests passed."
