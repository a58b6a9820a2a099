#!/usr/bin/env bash
# Builds and tests Quorvel, in named stages that also run alone:
#   ./test.sh [STAGE...]          every stage when none is named (what .ci/run calls)
#   native   the native core and console tool (clang, AddressSanitizer + UBSan): their tests, with
#            every saved fuzz input replayed by its target
#   fuzz     every libFuzzer target of the native build fuzzing for half a minute
#   x86_64   the 64-bit Windows program (and the 32-bit one its release zip carries); its tests
#            under Wine with Xvfb
#   i686     the 32-bit Windows program; its tests under 32-bit Wine, where the kernel refuses
#            32-bit code under QEMU's user-mode emulator (scripts/emulate-i386): slowly, about a
#            minute of CPU for each process start
# The Windows stages use Wine prefixes kept in the user's cache folder and made once per machine
# (scripts/wine-prefix), and pack the release zips into build/release/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

all_stages=(native fuzz x86_64 i686)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *) echo "test.sh: unknown stage '$stage' (stages: ${all_stages[*]}; none for all)" >&2; exit 2 ;;
  esac
done
wants() { case " ${stages[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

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
mkdir -p build

# --- Wine for the Windows stages -------------------------------------------------------------
xvfb_pid= prefix32_job= claimed=()
cleanup() {
  [ -z "$prefix32_job" ] || kill "$prefix32_job" 2>/dev/null || true
  for arch in "${claimed[@]}"; do
    (. scripts/wine-env "$arch" && "$wine_server" -k) >/dev/null 2>&1 || true
  done
  # Stop the Xvfb this run started, if it started one, and no other.
  if [ -n "$xvfb_pid" ]; then
    local pid
    pid=$(cat "$xvfb_pid" 2>/dev/null) || true
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    rm -f "$xvfb_pid"
  fi
}
trap cleanup EXIT
if wants x86_64 || wants i686; then
  # The Windows tests run under Wine on an Xvfb display of their own.
  xvfb_pid=$(mktemp)
  DISPLAY=$(scripts/start-xvfb "$xvfb_pid")
  export DISPLAY
  # One prefix of each architecture for this run alone: another clone's run at the same time gets
  # others (its wineserver would otherwise end this run's programs).
  . scripts/wine-claim
  for arch in x86_64 i686; do
    if wants $arch; then
      claim_wine_prefix $arch
      claimed+=($arch)
    fi
  done
fi

# Making the 32-bit prefix under emulation, when it is not made yet, is a long run of
# single-threaded work (20 minutes or more on a fresh 2-core machine), so it starts before any
# stage and goes on beside the builds and the other tests, at a lower priority so that they are
# slowed as little as possible; its limit leaves room for steps that are tried again. Each
# architecture's prefix then keeps one wineserver, with its services, alive for the whole run.
prefix32_log=build/wine-prefix-i686.log
if wants i686; then
  step 2 "i386 emulation" scripts/emulate-i386
  (step 75 "i686 Wine prefix" nice -n 10 scripts/wine-prefix --arch=i686 --tests --keep-server) \
    >"$prefix32_log" 2>&1 </dev/null &
  prefix32_job=$!
fi

# --- the stages --------------------------------------------------------------------------------
stage_native() {
  echo "== native core (clang, ASan + UBSan)"
  build native
  step 15 "native tests" ctest --test-dir build/native --output-on-failure -j "$jobs" -LE fuzzing
}

stage_fuzz() {
  echo "== fuzzing (clang, ASan + UBSan)"
  build native
  step 15 "fuzzing" ctest --test-dir build/native --output-on-failure -j "$jobs" -L fuzzing
}

stage_x86_64() {
  echo "== Windows x86_64"
  # The 32-bit build first: the 64-bit release zip carries its plug-in helper and bundled plug-in.
  build i686
  build x86_64 -DQUORVEL_I686_BUILD="$here/build/i686"
  step 10 "x86_64 Wine prefix" scripts/wine-prefix --arch=x86_64 --tests --keep-server
  step 20 "x86_64 tests" ctest --test-dir build/x86_64 --output-on-failure
}

stage_i686() {
  echo "== Windows i686"
  build i686
  local status=0
  wait "$prefix32_job" || status=$?
  prefix32_job=
  cat "$prefix32_log"
  [ $status -eq 0 ] || return $status
  keep_i686_desktop
  # Two programs at a time, the ones that use the display taking turns (their RESOURCE_LOCK). A
  # program that the emulator's own crash ended runs once more (scripts/retry-emulator-crash),
  # which names it in the log shown here; any other failure fails the run.
  local retried=build/i686/Testing/emulator-retries.log
  rm -f "$retried"
  step 45 "i686 tests" ctest --test-dir build/i686 --output-on-failure --test-output-size-failed 4194304 -j 2 ||
    status=$?
  if [ -s "$retried" ]; then
    echo "== i686 tests: the emulator itself crashed in $(sort -u "$retried" | paste -sd ' '); each ran once more"
  fi
  return $status
}

# Wine's desktop process ends soon after its last client, and starting it again costs a minute and
# more under emulation; a program that connects while it is ending can even wait for ever. One
# client that stays for the whole 32-bit run keeps it up; it ends with the run's wineserver.
keep_i686_desktop() {
  local start=$SECONDS log=build/desktop-keeper-i686.log keeper
  scripts/wine-run --arch=i686 build/i686/tests/desktop_keeper.exe </dev/null >"$log" 2>&1 &
  keeper=$!
  until grep -qs '^ready' "$log"; do
    if ! kill -0 $keeper 2>/dev/null || [ $((SECONDS - start)) -ge 600 ]; then
      echo "== i686 desktop: not kept up (the tests start it themselves)" >&2
      cat "$log" >&2
      return 0
    fi
    sleep 2
  done
  echo "== i686 desktop: $((SECONDS - start)) s"
}

for stage in "${all_stages[@]}"; do
  if wants "$stage"; then "stage_$stage"; fi
done
