#!/bin/sh
# Sets everything up on a Debian machine, builds, and starts veskal.
# Arguments are passed to veskal (for example the start-up argument).
set -e
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DVESKAL_TESTS=OFF > /dev/null
cmake --build "$here/build" -j "$(nproc)" --target veskal veskal-ega > /dev/null
exec "$here/build/veskal" "$@"
