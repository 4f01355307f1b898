#!/usr/bin/env bash
# The whole test suite: installs what is missing, then
#   1. a sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) running the unit tests,
#   2. the Windows build, whose command-line tests run under Wine,
#   3. a ThreadSanitizer build of the scan engine's threaded tests,
#   4. a short smoke run of every fuzz target,
#   5. the main build: the benchmarks' smoke runs on small images, then every
#      unit and integration test, then the desktop end-to-end tests alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== sanitizer build (address, undefined): unit tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNO_SANITIZE=address,undefined >/dev/null
# Only the unit-test programs: the rest of the tree is checked by the main build.
ninja -C build-asan $(ninja -C build-asan -t targets all | sed -n 's/^\([a-z]*_tests\): phony$/\1/p') >/dev/null
(cd build-asan && ctest -L unit --output-on-failure -j"$jobs" | tail -n 3)

if [ -f scripts/test-windows.sh ]; then
  echo "== Windows build under Wine"
  bash scripts/test-windows.sh
fi

if [ -f scripts/tsan-tests.sh ]; then
  echo "== ThreadSanitizer build: scan engine"
  bash scripts/tsan-tests.sh
fi

echo "== fuzz smoke"
bash scripts/fuzz-smoke.sh "${QUARNO_FUZZ_SECONDS:-10}"

echo "== main build: unit and integration tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNO_BENCH=ON >/dev/null
ninja -C build >/dev/null
echo "== benchmark smoke runs"
bash bench/carve.sh --size 256M --dense-size 64M --dense-files 16 --runs 1 --no-peers --bin build/src/quarno
build/bench/api_bench --entries 100000 --size 268435456 --runs 1
echo "== unit and integration tests"
cd build
ctest --output-on-failure -j"$jobs" -LE e2e
# The window tests share one display, its keyboard focus and its clipboard,
# and their waits are bounded: they run one at a time, with nothing else
# competing for the cores.
echo "== desktop end-to-end tests"
ctest --output-on-failure -L e2e
