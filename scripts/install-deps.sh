#!/bin/sh
# Installs the Debian packages the build needs, when they are missing.
set -e
# libpng-dev: the saved graphs; libsdl2-dev: the window view (optional: the
# build goes on without it); xvfb and x11-apps (xwd): the window's test on a
# private X server; libxbyak-dev: the native engine; clang (with its
# libFuzzer run time): the fuzz harnesses; dpkg-dev (dpkg-shlibdeps): the
# Debian package's dependencies; groff-base: the manual page's test;
# parallel: the sweep of examples/sweep.
packages="g++ cmake make libgtest-dev libbenchmark-dev libxbyak-dev clang-format clang python3 libpng-dev libsdl2-dev xvfb x11-apps dpkg-dev groff-base parallel"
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
