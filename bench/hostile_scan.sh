#!/usr/bin/env bash
# Time, peak memory and saved-scan size of a desktop scan job on each of the
# crafted images of tests/fixtures/make_hostile_images.py, next to a sound
# FAT32 image of the same size class.
#
# Each image is scanned once by quarno_engine_scan (metadata layer and raw
# pass, as the desktop mode runs them) under GNU time, with a memory cap and
# a time limit so that a reader gone wrong cannot take the machine down.
# Prints one line per image:
#   image  size  status  entries  seconds  peak_MiB  saved_scan_bytes  x_normal
# where x_normal is the scan time over that of a sound image of the same size
# (the sound FAT32 volume, padded with zeros to the crafted image's size). Targets: at
# most 5x the sound image's time, at most 200 MiB plus the entries' own
# bound, a saved scan proportional to the entries kept.
#
# Usage: bench/hostile_scan.sh [--scale full|test] [--tool PATH] [--work DIR]
#                              [--limit-mib N] [--timeout S] [CASE ...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
scale=full limit_mib=6144 timeout=180 work=""
tool=${QUARNO_ENGINE_SCAN:-$repo/build/tests/tools/engine_scan/quarno_engine_scan}
while (($#)); do
  case $1 in
    --scale) scale=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --limit-mib) limit_mib=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
tool=$(realpath -m "$tool")
[[ -x $tool ]] || { echo "no quarno_engine_scan at $tool (build it, or give --tool)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (package time)" >&2; exit 2; }
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/hostile-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/img"
/usr/bin/python3 "$repo/tests/fixtures/make_hostile_images.py" "$work/img" --scale "$scale" "$@" >/dev/null
cases=("$@")
((${#cases[@]})) || cases=(fat_overlap_dirs gpt_shared_fat fat_deep_names fat_shared_chain
                          fat_scattered_chain ntfs_many_runs ntfs_deep_paths)

# scan IMAGE: one scan job under the limits; sets status entries secs kib saved.
scan() {
  export APPDATA=$work/appdata QUARNO_SCAN_SUMMARY=1
  rm -rf "$APPDATA"
  set +e
  ( ulimit -v $((limit_mib * 1024)); exec /usr/bin/time -f '%e %M' -o "$work/time" \
      timeout "$timeout" "$tool" "$1" >"$work/out.json" 2>"$work/err" )
  local rc=$?
  set -e
  # GNU time writes a line of its own first when the command failed.
  local times head
  times=$(grep -oE '^[0-9.]+ [0-9]+$' "$work/time" | tail -1 || true)
  secs=${times% *} kib=${times#* }
  head=$(head -c 4096 "$work/out.json")
  status=$(grep -o '"status":"[a-z]*"' <<<"$head" | head -1 | cut -d'"' -f4 || true)
  entries=$(grep -o '"fs_count":[0-9]*' <<<"$head" | head -1 | cut -d: -f2 || true)
  ((rc == 0)) || status="exit$rc"
  saved=$(find "$APPDATA" -name '*.json' -printf '%s\n' 2>/dev/null | head -1 || true)
  rm -f "$work/out.json"
  rm -rf "$APPDATA"
}

printf '%-20s %10s %-9s %9s %8s %9s %12s %8s\n' image bytes status entries seconds peak_MiB saved_bytes x_normal
for name in "${cases[@]}"; do
  img=$work/img/$name.img
  /usr/bin/python3 "$repo/tests/fixtures/make_hostile_images.py" "$work/img" --scale "$scale" fat_normal >/dev/null
  truncate -s "$(stat -c %s "$img")" "$work/img/fat_normal.img"
  scan "$work/img/fat_normal.img"
  normal_secs=$secs
  scan "$img"
  ratio=NA
  [[ $secs =~ ^[0-9.]+$ && $normal_secs =~ ^[0-9.]+$ ]] &&
    ratio=$(awk -v a="$secs" -v b="$normal_secs" 'BEGIN { if (b < 0.05) b = 0.05; printf "%.1f", a / b }')
  printf '%-20s %10s %-9s %9s %8s %9s %12s %8s\n' "$name" "$(stat -c %s "$img")" "${status:-none}" \
    "${entries:-NA}" "${secs:-NA}" "$(( ${kib:-0} / 1024 ))" "${saved:-0}" "$ratio"
done
