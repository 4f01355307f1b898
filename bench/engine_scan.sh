#!/usr/bin/env bash
# Throughput and memory of a desktop scan job's raw pass.
#
# Builds a GPT disk image (default 4 GiB, sparse except for its data): a
# FAT32 volume at 1 MiB and an NTFS volume in the middle, each filled with
# real files (JPEG and PNG from ImageMagick, random data, text), and a stretch
# of random noise between them. Warms the page cache, then times on it:
#   cat IMAGE >/dev/null            the ceiling: reading the cached image
#   quarno_engine_scan IMAGE        one whole scan job (metadata layer + raw pass)
# and prints the scan's throughput against cat's and its peak resident memory
# (GNU time's %M). Targets: at least 40 % of cat on 8 cores, at most 200 MiB
# of memory whatever the image's size.
#
# Usage: bench/engine_scan.sh [--size 4G] [--runs 3] [--tool PATH] [--work DIR] [--keep]
#   --size 512M is a quick smoke run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
size=4G runs=3 keep=0 work=""
tool=${QUARNO_ENGINE_SCAN:-$repo/build/tests/tools/engine_scan/quarno_engine_scan}
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
tool=$(realpath -m "$tool")
[[ -x $tool ]] || { echo "no quarno_engine_scan at $tool (build it, or give --tool)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (package time)" >&2; exit 2; }
for t in mkfs.fat mcopy mkntfs ntfscp sgdisk convert-im6.q16 numfmt; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }
done

bytes=$(numfmt --from=iec "$size")
MiB=1048576
((bytes >= 256 * MiB)) || { echo "--size must be at least 256M" >&2; exit 2; }
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/engine-bench.XXXXXX")
  ((keep)) || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/src"
cd "$work"
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 APPDATA=$work/appdata

# Volumes of 64 MiB each, about three quarters full.
part=$((64 * MiB))
ntfs_at=$(((bytes / 2) / MiB * MiB))
noise_at=$(((bytes / 4) / MiB * MiB))
img=disk.img
if [[ ! -f $img ]]; then
  echo "building a $size image in $work"
  for i in $(seq 1 12); do
    convert-im6.q16 -size 900x700 plasma:fractal -seed "$i" -quality 88 "src/foto$i.jpg"
    convert-im6.q16 -size 300x300 gradient:blue-"rgb($((i * 20)),0,0)" "src/imagem$i.png"
    head -c $((2 * MiB + i * 4099)) /dev/urandom >"src/dados$i.bin"
    seq 1 $((20000 * i)) >"src/texto$i.txt"
  done
  truncate -s "$bytes" "$img"
  sgdisk -n 1:2048:+64M -t 1:0700 -n 2:$((ntfs_at / 512)):+64M -t 2:0700 "$img" >/dev/null
  mkfs.fat -C -F 32 -h 2048 --invariant fat.img $((part / 1024)) >/dev/null
  mcopy -i fat.img src/* ::/
  truncate -s "$part" ntfs.img
  mkntfs -F -Q -q -p $((ntfs_at / 512)) ntfs.img >/dev/null 2>&1
  for f in src/*; do ntfscp -q ntfs.img "$f" "/$(basename "$f")" 2>/dev/null; done
  dd if=fat.img of="$img" bs=1M seek=1 conv=notrunc status=none
  dd if=ntfs.img of="$img" bs=1M seek=$((ntfs_at / MiB)) conv=notrunc status=none
  head -c $((bytes / 16)) /dev/urandom | dd of="$img" bs=1M seek=$((noise_at / MiB)) conv=notrunc status=none
  rm -f fat.img ntfs.img
fi

# The median of `runs` wall times of a command, in seconds.
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

cat "$img" >/dev/null  # warm the cache
cat_secs=$(for _ in $(seq "$runs"); do /usr/bin/time -f %e cat "$img" 2>&1 >/dev/null; done | median)

: >scan.times
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o time.out "$tool" "$img" >scan.json
  cat time.out >>scan.times
done
scan_secs=$(cut -d' ' -f1 scan.times | median)
rss_kib=$(cut -d' ' -f2 scan.times | sort -n | tail -1)
read -r status entries <<<"$(python3 -c 'import json; j = json.load(open("scan.json")); print(j["status"], len(j["entries"]))')"

python3 - "$bytes" "$cat_secs" "$scan_secs" "$rss_kib" "$status" "$entries" "$(nproc)" <<'PY'
import os, sys
size, cat_s, scan_s, rss_kib, status, entries, cores = sys.argv[1:]
size, cat_s, scan_s, rss = int(size), float(cat_s), float(scan_s), int(rss_kib) / 1024
mib = size / 1048576
cat_rate = mib / max(cat_s, 0.01)
scan_rate = mib / max(scan_s, 0.01)
share = 100 * scan_rate / cat_rate
print(f"image        {mib:.0f} MiB, {cores} cores")
print(f"cat          {cat_s:7.2f} s  {cat_rate:8.0f} MiB/s")
print(f"scan job     {scan_s:7.2f} s  {scan_rate:8.0f} MiB/s  = {share:.0f} % of cat  "
      f"(target >= 40 %: {'met' if share >= 40 else 'NOT met'})")
print(f"peak RSS     {rss:7.0f} MiB  (target <= 200 MiB: {'met' if rss <= 200 else 'NOT met'})")
print(f"job          {status}, {entries} entries")
PY
