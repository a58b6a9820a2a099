#!/usr/bin/env bash
# Builds the 64-bit program if needed and starts it under Wine on the current display.
# Usage: ./run.sh [picture]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/scripts/install-deps" run
if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY is empty). Run it in a desktop session, or start Xvfb and set DISPLAY." >&2
  exit 2
fi
cmake -S "$here" -B "$here/build/x86_64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-x86_64.cmake" >/dev/null
cmake --build "$here/build/x86_64" --target quorvel
"$here/scripts/wine-prefix"
args=()
if [ $# -ge 1 ]; then
  # Wine resolves a Unix path through its Z: drive; hand the program a Windows path.
  if [ -e "$1" ]; then args+=("Z:$(realpath "$1" | sed 's|/|\\|g')"); else args+=("$1"); fi
fi
exec "$here/scripts/wine-run" "$here/build/x86_64/app/quorvel.exe" "${args[@]}"
