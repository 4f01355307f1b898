#!/usr/bin/env bash
# ThreadSanitizer run of the scan engine's threaded tests: the job record and
# its lock, the reader thread and its channel, pause, resume and stop from
# another thread; the carver's threads and the worker pool. Builds only the
# test programs it runs, in build-tsan/.
# The signature pass's worker pool is plain std::thread, so the sanitizer
# sees its synchronisation too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan
jobs=${QUARNO_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNO_SANITIZE=thread >/dev/null
ninja -C "$build" -j"$jobs" core_tests carve_tests engine_scan_tests gui_tests cloud_tests cli_tests >/dev/null

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Some kernels randomise mappings more than this sanitizer runtime expects;
# setarch -R turns address randomisation off for the test program only.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
"${runner[@]}" "$build/tests/engine_scan_tests" --gtest_filter='Scan*' --gtest_brief=1
# The local API's handlers polled from other threads during a real scan, and
# the saved scans listed and loaded on the background worker meanwhile.
"${runner[@]}" "$build/tests/gui_tests" --gtest_filter='ApiConcurrency.*:HistoryEndpoints.*' --gtest_brief=1
# Drive uploads: workers sharing the run cache, the token renewed once under
# the sign-in lock, progress runs replacing each other, live streaming.
"${runner[@]}" "$build/tests/cloud_tests" --gtest_filter='SignIn.StaleToken*:DriveEndpoints.*:UploadPool.*:DriveProgress.*' --gtest_brief=1
# The command-line carver's reader (chunks read and tested on the pool), the
# workers that measure hits ahead of need, its writers, and a whole run.
"${runner[@]}" "$build/tests/cli_tests" --gtest_filter='MeasureAhead*:*CarvedWriter*:ChunkReader*:CarveRun*' --gtest_brief=1
# The worker pool itself, with runs asked for by several threads at once.
"${runner[@]}" "$build/tests/core_tests" --gtest_filter='PiecePool*' --gtest_brief=1
# Archive searches sharing what they found, from several threads.
"${runner[@]}" "$build/tests/carve_tests" --gtest_filter='ZipRecordCache.*' --gtest_brief=1
