#!/usr/bin/env bash
# Builds everything (native core, 64-bit and 32-bit Windows program) and runs every test: the
# native core tests with AddressSanitizer/UBSan, and the Windows tests of both programs under Wine
# with Xvfb. Where the kernel refuses 32-bit code, 32-bit Wine runs under QEMU's user-mode
# emulator (scripts/emulate-i386): slowly, about a minute of CPU for each process start.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

# Runs one step bounded by a time-out in minutes, so that nothing hangs, and says how long it took.
# --foreground keeps Ctrl+C working; Wine processes a timed-out step leaves behind end with its
# wineserver in cleanup.
step() {
  local limit=$1 name=$2 start=$SECONDS status=0
  shift 2
  timeout --foreground -k 60 "${limit}m" "$@" || status=$?
  if [ $status -ne 0 ]; then
    [ $status -eq 124 ] && echo "== $name: timed out after $limit min" >&2
    echo "== $name failed (status $status) after $((SECONDS - start)) s" >&2
    return $status
  fi
  echo "== $name: $((SECONDS - start)) s"
}
# Configures and builds one target: native, x86_64 or i686.
build() {
  local target=$1 toolchain=()
  shift
  case $target in
    native) toolchain=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    *) toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$target.cmake) ;;
  esac
  step 5 "configure $target" cmake -S . -B "build/$target" -G Ninja "${toolchain[@]}" >/dev/null
  step 40 "build $target" cmake --build "build/$target" -j "$jobs"
}

step 30 "install packages" scripts/install-deps test

echo "== native core (clang, ASan + UBSan)"
build native
step 15 "native tests" ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== Windows x86_64 and i686"
build x86_64
build i686

echo "== Windows tests under Wine"
xvfb_pid=$(mktemp)
DISPLAY=$(scripts/start-xvfb "$xvfb_pid")
export DISPLAY
cleanup() {
  for arch in x86_64 i686; do
    (. scripts/wine-env "$arch" && "$wine_server" -k) >/dev/null 2>&1 || true
  done
  # Stop the Xvfb this run started, if it started one, and no other.
  local pid
  pid=$(cat "$xvfb_pid" 2>/dev/null) || true
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -f "$xvfb_pid"
}
trap cleanup EXIT

# Each architecture's prefix keeps one wineserver, with its services, alive for the whole run.
step 10 "x86_64 Wine prefix" scripts/wine-prefix --arch=x86_64 --tests --keep-server
step 20 "x86_64 tests" ctest --test-dir build/x86_64 --output-on-failure

echo "== 32-bit Windows tests under Wine (emulated)"
# On a 2-core machine busy with other builds, making a new 32-bit prefix took 30 minutes and
# starting its services 15 more.
step 2 "i386 emulation" scripts/emulate-i386
step 60 "i686 Wine prefix" scripts/wine-prefix --arch=i686 --tests --keep-server
step 45 "i686 tests" ctest --test-dir build/i686 --output-on-failure
