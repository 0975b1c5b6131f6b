#!/bin/sh
# Sets everything up on a Debian machine, builds, and starts veskal.
# Arguments are passed to veskal (for example the start-up argument).
set -e
here=$(cd "$(dirname "$0")" && pwd)
# Only what building and running need (scripts/install-deps.sh run); once
# the programs are built, the installer is needed only to build again.
if [ ! -x "$here/build/veskal" ] || ! command -v cmake > /dev/null 2>&1; then
  "$here/scripts/install-deps.sh" run
fi
if command -v cmake > /dev/null 2>&1; then
  "$here/scripts/build-programs.sh"
fi
exec "$here/build/veskal" "$@"
