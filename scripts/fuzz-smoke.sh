#!/usr/bin/env bash
# Builds every libFuzzer target (clang + libc++, ASan + UBSan) and runs each
# for a short time on its seed corpus (fuzz/corpus/<target>/ when present).
# Usage: scripts/fuzz-smoke.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DQUARNO_FUZZ=ON -DQUARNO_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
ninja -C "$build" | grep -v '^\[' || true
ninja -C "$build" >/dev/null
status=0
# One target on its corpus; prints its verdict in one go (targets run side by
# side) and fails when the target found something.
fuzz_one() {
  local target=$1 name work corpus limits
  name=$(basename "$target")
  work=$(mktemp -d)
  corpus=fuzz/corpus/$name
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  # The file-system readers get whole small volumes (up to 8 MiB) and tight
  # memory and time limits: a crafted volume that makes a reader spend far
  # more than its size is a finding, not a slow run.
  limits=(-rss_limit_mb=2048 -timeout=10)
  case $name in
    fs_*) limits=(-max_len=8388608 -rss_limit_mb=512 -timeout=5 -malloc_limit_mb=256) ;;
  esac
  local ok=0
  if "$target" -max_total_time="$secs" "${limits[@]}" "$work" >"$work.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -o 'Done [0-9]* runs' "$work.log" | tail -1))"
  else
    { echo "fuzz: $name FAILED"; tail -40 "$work.log"; } | cat
    ok=1
  fi
  rm -rf "$work" "$work.log"
  return $ok
}

# Each target is one thread: as many run at once as there are cores (all
# take the same time, so waiting for the oldest keeps the cores busy).
parallel=$(nproc)
pids=()
for target in "$build"/fuzz/*_fuzz; do
  fuzz_one "$target" &
  pids+=($!)
  if (( ${#pids[@]} >= parallel )); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
