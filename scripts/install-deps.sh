#!/bin/sh
# Installs the Debian packages that one use of the checkout needs, when they
# are missing:
#
#   scripts/install-deps.sh [run|package|test]
#
# run (the default, ./run.sh): building and running the programs;
# package: making the Debian package as well (`cpack -G DEB`);
# test (./test.sh): everything the test suite uses, the package included.
set -e
# g++, cmake, make: the build; libxbyak-dev: the native engine; libpng-dev:
# the saved graphs; libsdl2-dev: the window view (optional: the build goes
# on without it).
run="g++ cmake make libxbyak-dev libpng-dev libsdl2-dev"
# dpkg-dev (dpkg-shlibdeps) and file: CPack works out the package's
# dependencies with them.
package="dpkg-dev file"
# libgtest-dev, libbenchmark-dev, python3: the tests and benchmarks;
# clang-format-14: the formatting check (scripts/check-format.sh takes this
# version, bookworm's clang-format, by its name); clang (with its libFuzzer
# run time): the fuzz harnesses; xvfb and x11-apps (xwd): the window's
# tests on a private X server; tmux: the terminal tests; groff-base: the
# manual page's test; lintian: the package's test; parallel: the sweep of
# examples/sweep.
test="libgtest-dev libbenchmark-dev python3 clang-format-14 clang xvfb x11-apps tmux groff-base lintian parallel"
case ${1:-run} in
  run) packages=$run ;;
  package) packages="$run $package" ;;
  test) packages="$run $package $test" ;;
  *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo > /dev/null 2>&1; then
  sudo="sudo"
else
  echo "They cannot be installed: you are not root and there is no sudo." >&2
  echo "Run this as root, then try again:" >&2
  echo "  apt-get install -y$missing" >&2
  exit 2
fi
echo "Installing:$missing"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
