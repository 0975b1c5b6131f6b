#!/bin/sh
# Sets everything up on a Debian machine, builds, and starts veskal.
# Arguments are passed to veskal (for example the start-up argument).
set -e
here=$(cd "$(dirname "$0")" && pwd)
# Once the programs are built, the installer is needed only to build again.
if [ ! -x "$here/build/veskal" ] || ! command -v cmake > /dev/null 2>&1; then
  "$here/scripts/install-deps.sh"
fi
if command -v cmake > /dev/null 2>&1; then
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DVESKAL_TESTS=OFF > /dev/null
  cmake --build "$here/build" -j "$(nproc)" --target veskal veskal-ega > /dev/null
fi
exec "$here/build/veskal" "$@"
