#!/usr/bin/env bash
# Builds everything (native core, 64-bit and 32-bit Windows program) and runs every test: the
# native core tests with AddressSanitizer/UBSan, every fuzz target for half a minute, and the
# Windows tests of both programs under Wine with Xvfb, in Wine prefixes kept in the user's cache
# folder and made once per machine (scripts/wine-prefix). Where the kernel refuses 32-bit code,
# 32-bit Wine runs under QEMU's user-mode emulator (scripts/emulate-i386): slowly, about a minute
# of CPU for each process start.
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
  step 5 "configure $target" cmake -S . -B "build/$target" -G Ninja "${toolchain[@]}" "$@" >/dev/null
  step 40 "build $target" cmake --build "build/$target" -j "$jobs"
}

step 30 "install packages" scripts/install-deps test

# The Windows tests run under Wine on an Xvfb display of their own.
mkdir -p build
xvfb_pid=$(mktemp)
DISPLAY=$(scripts/start-xvfb "$xvfb_pid")
export DISPLAY
# One prefix of each architecture for this run alone: another clone's run at the same time gets
# others (its wineserver would otherwise end this run's programs).
. scripts/wine-claim
claim_wine_prefix x86_64
claim_wine_prefix i686
prefix32_job=
cleanup() {
  [ -z "$prefix32_job" ] || kill "$prefix32_job" 2>/dev/null || true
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

# Making the 32-bit prefix under emulation, when it is not made yet, is a long run of
# single-threaded work (20 minutes or more on a fresh 2-core machine), so it starts now and goes
# on beside the builds and the 64-bit tests, at a lower priority so that they are slowed as little
# as possible; its limit leaves room for a step that fails and is tried again. Each
# architecture's prefix then keeps one wineserver, with its services, alive for the whole run.
step 2 "i386 emulation" scripts/emulate-i386
prefix32_log=build/wine-prefix-i686.log
(step 75 "i686 Wine prefix" nice -n 10 scripts/wine-prefix --arch=i686 --tests --keep-server) \
  >"$prefix32_log" 2>&1 </dev/null &
prefix32_job=$!

echo "== native core (clang, ASan + UBSan)"
build native
step 15 "native tests" ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== Windows i686 and x86_64"
# The 32-bit build first: the 64-bit release zip carries its plug-in helper and bundled plug-in.
build i686
build x86_64 -DQUORVEL_I686_BUILD="$here/build/i686"

echo "== Windows tests under Wine"
step 10 "x86_64 Wine prefix" scripts/wine-prefix --arch=x86_64 --tests --keep-server
step 20 "x86_64 tests" ctest --test-dir build/x86_64 --output-on-failure

echo "== 32-bit Windows tests under Wine (emulated)"
prefix32_status=0
wait "$prefix32_job" || prefix32_status=$?
prefix32_job=
cat "$prefix32_log"
[ $prefix32_status -eq 0 ] || exit $prefix32_status
# Wine's desktop process ends soon after its last client, and starting it again costs a minute and
# more under emulation; a program that connects while it is ending can even wait for ever. One
# client that stays for the whole 32-bit run keeps it up.
keeper_start=$SECONDS keeper_log=build/desktop-keeper-i686.log
scripts/wine-run --arch=i686 build/i686/tests/desktop_keeper.exe </dev/null >"$keeper_log" 2>&1 &
keeper=$!
until grep -qs '^ready' "$keeper_log"; do
  if ! kill -0 $keeper 2>/dev/null || [ $((SECONDS - keeper_start)) -ge 600 ]; then
    echo "== i686 desktop: not kept up (the tests start it themselves)" >&2
    cat "$keeper_log" >&2
    break
  fi
  sleep 2
done
grep -qs '^ready' "$keeper_log" && echo "== i686 desktop: $((SECONDS - keeper_start)) s"
# Two programs at a time, the ones that use the display taking turns (their RESOURCE_LOCK). Now
# and then an emulated process dies of a fault of the emulator's own, and QEMU then says so on the
# way out ("qemu: uncaught target signal 11 (Segmentation fault) - core dumped"): a program that
# failed so, and only so, is run once more. Any other failure fails the run at once.
i686_failed() { sed 's/^[0-9]*://' build/i686/Testing/Temporary/LastTestsFailed.log 2>/dev/null; }
emulator_crashed() {
  awk -v test="$1" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " && $NF == test { inside = 1; next }
    inside && /^<end of output>$/ { exit }
    inside && /qemu: uncaught target signal [0-9]+/ { found = 1 }
    END { exit !found }' build/i686/Testing/Temporary/LastTest.log
}
rm -f build/i686/Testing/Temporary/LastTestsFailed.log
i686_status=0
step 45 "i686 tests" ctest --test-dir build/i686 --output-on-failure --test-output-size-failed 4194304 -j 2 ||
  i686_status=$?
if [ $i686_status -ne 0 ]; then
  again=()
  for name in $(i686_failed); do
    if ! emulator_crashed "$name"; then
      echo "== i686 tests: $name failed, and not by a crash of the emulator" >&2
      exit $i686_status
    fi
    again+=("$name")
  done
  # Failed without any test failing (a time-out of the whole step, say): nothing to run again.
  [ ${#again[@]} -gt 0 ] || exit $i686_status
  echo "== i686 tests: the emulator itself crashed in ${again[*]}; running them once more"
  pattern=$(IFS='|'; echo "${again[*]}")
  step 20 "i686 tests again" ctest --test-dir build/i686 --output-on-failure -j 2 -R "^($pattern)\$"
fi
