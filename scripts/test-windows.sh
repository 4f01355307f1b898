#!/usr/bin/env bash
# The Windows build: cross-compiles quarno.exe with mingw-w64 (build-windows/)
# and runs the command-line tests of tests/windows/ against it under Wine.
#
# The carving tests compare quarno.exe with the Linux quarno on the same
# images: QUARNO_LINUX_BIN names it; when unset, the quarno target of the
# Linux build folder QUARNO_LINUX_BUILD (default build/, configured as
# scripts/test.sh configures it) is built and used.
#
# Every Wine start is bounded by QUARNO_WINE_TIMEOUT seconds (default 120)
# and each test script by QUARNO_WINE_TEST_TIMEOUT (default 600).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$src/build-windows
jobs=${QUARNO_JOBS:-$(nproc)}
mingw=x86_64-w64-mingw32-g++-posix

for tool in "$mingw" wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

# Quiet builds that still show the compiler's complaints when they fail.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "test-windows: failed: $*" >&2
    exit 1
  fi
  rm -f "$log"
}

echo "test-windows: building quarno.exe"
quiet cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUARNO_TESTS=OFF
quiet ninja -C "$build" -j"$jobs" quarno
exe=$build/src/quarno.exe

# Stand-ins that only the tests use: a powershell.exe that records its
# arguments and replays a reply (Wine has no Get-Disk), and a probe that
# prints the disk list the desktop mode would offer.
tools=$build/wine-tools
mkdir -p "$tools"
libs=("$build/src/source/libquarno_source.a" "$build/src/platform/libquarno_platform.a" "$build/src/core/libquarno_core.a")
if [ ! -f "$tools/powershell.exe" ] || [ tests/windows/fake_powershell.cpp -nt "$tools/powershell.exe" ]; then
  quiet "$mingw" -std=c++23 -O1 -static -o "$tools/powershell.exe" tests/windows/fake_powershell.cpp
fi
probe_stale=0
[ -f "$tools/disk_list_probe.exe" ] || probe_stale=1
for dep in tests/windows/disk_list_probe.cpp "${libs[@]}"; do
  [ "$dep" -nt "$tools/disk_list_probe.exe" ] && probe_stale=1
done
if [ "$probe_stale" = 1 ]; then
  quiet "$mingw" -std=c++23 -O1 -static -DSPDLOG_FMT_EXTERNAL -DFMT_HEADER_ONLY -I"$src/src" \
    -isystem "$build/header-stage/include" -o "$tools/disk_list_probe.exe" tests/windows/disk_list_probe.cpp "${libs[@]}"
fi

linux_bin=${QUARNO_LINUX_BIN:-}
if [ -z "$linux_bin" ]; then
  linux_build=${QUARNO_LINUX_BUILD:-build}
  echo "test-windows: building the Linux quarno ($linux_build) for the comparisons"
  if [ ! -f "$linux_build/CMakeCache.txt" ]; then
    quiet cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNO_BENCH=ON
  fi
  quiet ninja -C "$linux_build" -j"$jobs" quarno
  linux_bin=$(cd "$linux_build" && pwd)/src/quarno
fi

export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# Wine's system texts and its reading of the Unix arguments follow the locale.
export LC_ALL=C.UTF-8
unset LANGUAGE
export QUARNO_EXE=$exe QUARNO_LINUX_BIN=$linux_bin QUARNO_WINE_TOOLS=$tools QUARNO_SOURCE_DIR=$src
wine_timeout=${QUARNO_WINE_TIMEOUT:-120}
test_timeout=${QUARNO_WINE_TEST_TIMEOUT:-600}
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT

# The first start creates the prefix (several seconds); later ones take ~1 s.
mkdir -p "$WINEPREFIX"
if ! timeout "$wine_timeout" wine "$exe" --version </dev/null >/dev/null 2>&1; then
  echo "test-windows: quarno.exe does not start under Wine (prefix $WINEPREFIX)" >&2
  exit 1
fi

passed=0
failed=0
failed_names=()
for t in tests/windows/*.sh; do
  name=$(basename "$t" .sh)
  log=$(mktemp)
  start=$(date +%s)
  if timeout "$test_timeout" bash "$t" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "test-windows: PASS $name ($(($(date +%s) - start)) s)"
  else
    rc=$?
    failed=$((failed + 1))
    failed_names+=("$name")
    [ "$rc" = 124 ] && echo "test-windows: $name timed out after ${test_timeout}s" >>"$log"
    echo "test-windows: FAIL $name"
    sed 's/^/    /' "$log" | tail -n 60
  fi
  rm -f "$log"
done

echo "Wine tests: $passed passed, $failed failed${failed_names[*]:+ (${failed_names[*]})}"
[ "$failed" -eq 0 ]
