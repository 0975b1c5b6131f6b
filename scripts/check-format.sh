#!/bin/sh
# Checks that every C++ source of the checkout (the build folders left out)
# is formatted as .clang-format says, with clang-format 14: the version
# Debian bookworm's clang-format is, which scripts/install-deps.sh installs
# by that name. Other versions lay out some constructs differently, so the
# check takes that binary only, not whichever `clang-format` is first on
# the PATH. To format a file: clang-format-14 -i FILE.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
format=clang-format-14
if ! command -v "$format" > /dev/null 2>&1; then
  echo "The format check needs $format, which is not installed:" >&2
  echo "  scripts/install-deps.sh test   (or: apt-get install $format)" >&2
  exit 1
fi
find "$here" \( -path "$here/build" -o -path "$here/build-*" -o -path "$here/.*" \) -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -type f -print0 |
  xargs -0 -r "$format" --dry-run --Werror ||
  { echo "The formatting above differs from .clang-format: run $format -i on those files." >&2; exit 1; }
