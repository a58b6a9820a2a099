#!/usr/bin/env bash
# Builds everything (native core, 64-bit and 32-bit Windows program) and runs every test:
# the native core tests with AddressSanitizer/UBSan, and the Windows tests under Wine with Xvfb.
# The 32-bit build is compiled and linked only: this machine cannot execute 32-bit code.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps test

echo "== native core (clang, ASan + UBSan)"
cmake -S . -B build/native -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== Windows x86_64"
cmake -S . -B build/x86_64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build build/x86_64 -j "$jobs"

echo "== Windows i686 (compile and link only)"
cmake -S . -B build/i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/i686 -j "$jobs"

echo "== Windows tests under Wine"
previous_display=${DISPLAY:-}
DISPLAY=$(scripts/start-xvfb)
export DISPLAY
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  # Stop the Xvfb this run started, if it started one.
  [ "$DISPLAY" != "$previous_display" ] && pkill -f "^Xvfb $DISPLAY " >/dev/null 2>&1 || true
}
trap cleanup EXIT
scripts/wine-prefix --tests
# Keep one wineserver alive for the whole run, started with its output away from ctest's pipes.
export WINEPREFIX=$here/build/wineprefix
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
scripts/wine-run wineboot >/dev/null 2>&1 </dev/null || true
ctest --test-dir build/x86_64 --output-on-failure
