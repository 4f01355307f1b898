#!/usr/bin/env bash
# Listing a file system's files: our volume discovery (through the
# quarno_fs_list test tool) against The Sleuth Kit's `fls -r -p`, on the same
# images, page cache warm, best of N runs each.
#
#   FAT32: a sparse image of --size made by mkfs.fat and filled by mtools with
#          --files small files spread over folders of 200 (plus a few deleted);
#   NTFS:  (unless --no-ntfs) an image made by mkntfs and filled through the
#          ntfs-3g FUSE mount with the same tree; skipped when FUSE is missing.
#
# Prints, per image, the file count each tool lists and both wall times.
#
# Usage: bench/fs_list.sh [--files 20000] [--size 2G] [--runs 3] [--no-ntfs]
#                         [--build DIR] [--work DIR] [--keep]
#   --files 100000 --size 32G is the large FAT32 case (populating it takes a
#   few minutes; listing it takes seconds).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
files=20000 size=2G runs=3 ntfs=1 keep=0 work="" build=${QUARNO_BUILD_DIR:-$repo/build}
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-ntfs) ntfs=0; shift ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
list=$build/tests/tools/quarno_fs_list
[[ -x $list ]] || { echo "no $list (build the tests, or give --build)" >&2; exit 2; }
for tool in mkfs.fat mcopy mdel fls python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done

mnt=""
cleanup() {
  [[ -n $mnt ]] && mountpoint -q "$mnt" && umount "$mnt"
  ((keep)) || rm -rf "$work"
}
work=${work:-$(mktemp -d "${TMPDIR:-/var/tmp}/fs-list-bench.XXXXXX")}
mkdir -p "$work"
trap cleanup EXIT
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1

# The tree: folders of 200 files of 1-8 KiB with long names.
tree=$work/tree
if [[ ! -d $tree ]]; then
  python3 - "$tree" "$files" <<'EOF'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
for i in range(n):
    d = os.path.join(root, f"pasta {i // 200:04d}")
    if i % 200 == 0:
        os.makedirs(d)
    with open(os.path.join(d, f"arquivo número {i:06d}.dat"), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(1024, 8192)))
EOF
fi

# best_of N CMD...: the smallest wall time of N runs, in seconds.
best_of() {
  local n=$1 best="" t
  shift
  for ((r = 0; r < n; r++)); do
    t=$( { /usr/bin/env TIMEFORMAT=%R bash -c 'time "$@" >/dev/null' _ "$@"; } 2>&1 | tail -1)
    [[ -z $best ]] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)" && best=$t
  done
  echo "$best"
}

measure() {  # measure LABEL IMAGE
  local img=$2 ours theirs
  cat "$img" >/dev/null 2>&1 || true  # warm the cache (sparse parts cost nothing)
  ours=$("$list" "$img" | wc -l)
  theirs=$(fls -r -p "$img" | grep -c '^[-r]/r ' || true)
  printf '%-6s image %s: quarno lists %d files, fls -r -p %d regular-file lines\n' "$1" "$(du -h --apparent-size "$img" | cut -f1)" "$ours" "$theirs"
  printf '%-6s quarno_fs_list  %8.3f s\n' "$1" "$(best_of "$runs" "$list" "$img")"
  printf '%-6s fls -r -p       %8.3f s\n' "$1" "$(best_of "$runs" fls -r -p "$img")"
}

fat=$work/fat32.img
if [[ ! -f $fat ]]; then
  t0=$(date +%s)
  truncate -s "$size" "$fat"
  mkfs.fat -F 32 --invariant "$fat" >/dev/null
  mcopy -s -i "$fat" "$tree"/* ::/
  # A few deleted files, so both tools walk deleted entries too.
  mdel -i "$fat" "::/pasta 0000/arquivo número 00000?.dat"
  echo "FAT32 image populated in $(($(date +%s) - t0)) s"
fi
measure FAT32 "$fat"

if ((ntfs)); then
  if ! command -v mkntfs >/dev/null || ! command -v ntfs-3g >/dev/null || [[ ! -c /dev/fuse ]]; then
    echo "NTFS: skipped (mkntfs, ntfs-3g or FUSE missing)"
    exit 0
  fi
  nt=$work/ntfs.img
  if [[ ! -f $nt ]]; then
    t0=$(date +%s)
    truncate -s "$size" "$nt"
    mkntfs -F -Q -q "$nt" 2>/dev/null
    mnt=$work/mnt
    mkdir -p "$mnt"
    ntfs-3g "$nt" "$mnt"
    cp -r "$tree"/. "$mnt"/
    rm -f "$mnt/pasta 0000/arquivo número 00000"?.dat
    umount "$mnt"
    mnt=""
    echo "NTFS image populated in $(($(date +%s) - t0)) s"
  fi
  measure NTFS "$nt"
fi
