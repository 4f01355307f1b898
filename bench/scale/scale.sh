#!/usr/bin/env bash
# The desktop scan on disks of real size.
#
# Builds GPT disk images with one volume at 1 MiB, made by the real mkfs tool
# on a sparse file and filled by scale_image (bench/scale/scale_image.cpp):
# ordinary files of one to four clusters in folders of 1,000, one in a hundred
# deleted, one in five hundred fragmented; the file contents are holes. Then,
# per image:
#   files     the volume's files (live + deleted) and how many of them the scan
#             listed (from the saved scan: every generated name carries its
#             file's number), with how many only under /_NTFS_MFT or /_exFAT
#   scan      one desktop scan job (quarno_engine_scan) under GNU time: wall
#             seconds and peak memory (%M); cat of the image for comparison
#             (after a warm-up read; holes cost no disk reads)
#   saved     the size of the saved scan the job wrote
#   history   /api/history (first and again) and /api/history/load, time and
#             peak memory growth, and the slowest /api/state answer meanwhile:
#             bench/history_bench when the build has it,
#             with a saved scan of its own holding as many entries as the
#             volume has files (what a scan that lists them all saves); else "n/a"
#   poll      the page's poll round with that many entries (bench/page_poll.py,
#             median), with --poll; it needs the desktop build, Xvfb,
#             WebKitWebDriver and Debian's python3-selenium
#
# Usage: bench/scale/scale.sh [--small] [--images LIST] [--build DIR] [--work DIR]
#                             [--keep] [--poll] [--runs N]
#   --small     smoke sizes (NTFS 20,000 files, past the MFT walk's 16,384
#               records; FAT32 and exFAT 5,000): seconds
#   --images    comma-separated fs:files, e.g. ntfs:1000000,fat32:1000000,
#               exfat:1000000,ntfs:5000000 (the default, by hand: tens of minutes,
#               ~4 GB of disk for the 5 M image's metadata, sparse otherwise)
#   --build     the build folder holding the scanner and scale_image
#               (default: build/ of this checkout)
#   --scanner   quarno_engine_scan to measure, when it comes from another build
#               (an older commit's, for figures before a change)
#   --desktop   the program run by --poll (default BUILD/src/quarno)
#   --history-bench  the history measurer (default BUILD/bench/history_bench)
#   --work      where images and results go (default a new folder in /var/tmp);
#               images found there from an earlier run with the same arguments
#               are used again
#   --keep      keep the work folder (removed at the end otherwise)
#   --runs      cat timings per image, median taken (default 3)
# The table goes to standard output and, tab-separated, to WORK/results.tsv.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$repo/build work="" keep=0 poll=0 runs=3 scanner="" desktop="" history_bench=""
images=ntfs:1000000,fat32:1000000,exfat:1000000,ntfs:5000000
while (($#)); do
  case $1 in
    --small) images=ntfs:20000,fat32:5000,exfat:5000; shift ;;
    --images) images=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scanner) scanner=$(realpath -m "$2"); shift 2 ;;
    --desktop) desktop=$(realpath -m "$2"); shift 2 ;;
    --history-bench) history_bench=$(realpath -m "$2"); shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --poll) poll=1; shift ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
build=$(realpath -m "$build")
scanner=${scanner:-$build/tests/tools/engine_scan/quarno_engine_scan}
generator=$build/bench/scale/scale_image
history_bench=${history_bench:-$build/bench/history_bench}
desktop=${desktop:-$build/src/quarno}
for t in "$scanner" "$generator"; do
  [[ -x $t ]] || { echo "missing $t (build with -DQUARNO_BENCH=ON, or give --build)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (package time)" >&2; exit 2; }
for t in mkntfs mkfs.fat mkfs.exfat sgdisk python3; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }
done
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/scale-bench.XXXXXX")
  ((keep)) || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
export LC_ALL=C.UTF-8
MiB=1048576

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

# disk.img: GPT, one partition at 1 MiB holding a volume of `files` files.
make_image() {
  local fs=$1 files=$2 dir=$3
  local stamp="$fs $files $(stat -c %Y "$generator")"
  [[ -f $dir/disk.img && $(cat "$dir/stamp" 2>/dev/null) == "$stamp" ]] && return 0
  rm -f "$dir"/disk.img "$dir"/vol.img "$dir"/stamp
  # Room for 1.25 clusters per file on average, the gaps, the folders and
  # (NTFS) 1 KiB of MFT per file, rounded to whole MiB.
  local vol=$(((files * 7 * 1024 + 256 * MiB) / MiB * MiB))
  truncate -s "$vol" "$dir/vol.img"
  case $fs in
    ntfs) mkntfs -F -Q -q -c 4096 -s 512 -p 2048 "$dir/vol.img" >/dev/null 2>&1 ;;
    fat32) mkfs.fat -F 32 -s 8 -h 2048 --invariant "$dir/vol.img" >/dev/null ;;
    exfat) mkfs.exfat -c 4096 "$dir/vol.img" >/dev/null ;;
  esac
  truncate -s $((vol + 2 * MiB)) "$dir/disk.img"
  sgdisk -n 1:2048:+$((vol / 512)) -t 1:0700 "$dir/disk.img" >/dev/null
  "$generator" --fs "$fs" --files "$files" --image "$dir/disk.img" --volume "$dir/vol.img" \
    --offset "$MiB" >"$dir/generated.txt"
  rm -f "$dir/vol.img"
  echo "$stamp" >"$dir/stamp"
}

field() { sed -n "s/^$2: *//p" "$1" | head -1; }

printf 'image\tfiles\tdeleted\tlisted\tmissing\traw_folder\tentries\timage_gib\tdisk_mib\tscan_s\tcat_s\tscan_vs_cat\tpeak_mib\tsaved_mib\thistory_ms\thistory_again_ms\thistory_peak_mib\tload_ms\tload_peak_mib\tstate_worst_ms\tpoll_ms\n' \
  >"$work/results.tsv"
IFS=, read -r -a list <<<"$images"
for item in "${list[@]}"; do
  fs=${item%%:*} files=${item#*:}
  name=$fs-$files dir=$work/$name
  mkdir -p "$dir"
  echo "== $name: building" >&2
  make_image "$fs" "$files" "$dir"
  img=$dir/disk.img
  read -r _ total _ _ _ deleted _ <<<"$(cat "$dir/generated.txt")"
  image_gib=$(awk -v b="$(stat -c %s "$img")" 'BEGIN {printf "%.1f", b / 2^30}')
  disk_mib=$(($(stat -c %b "$img") * 512 / MiB))

  echo "== $name: cat" >&2
  cat "$img" >/dev/null
  cat_s=$(for _ in $(seq "$runs"); do /usr/bin/time -f %e cat "$img" 2>&1 >/dev/null; done | median)

  echo "== $name: scan" >&2
  rm -rf "$dir/appdata"
  APPDATA=$dir/appdata QUARNO_SCAN_SUMMARY=1 /usr/bin/time -f "%e %M" -o "$dir/scan.time" \
    "$scanner" "$img" >"$dir/scan.json" 2>"$dir/scan.log"
  read -r scan_s peak_kib <"$dir/scan.time"
  saved=$(find "$dir/appdata" -name '*.json' -path '*history*' | head -1)
  if [[ -n $saved ]]; then
    saved_mib=$(awk -v b="$(stat -c %s "$saved")" 'BEGIN {printf "%.1f", b / 2^20}')
    eval "$(python3 "$repo/bench/scale/count_listed.py" "$saved" "$total")"
  else
    saved_mib=0 entries=0 listed=0 missing=$total raw_folder=0
  fi

  history_ms=n/a again_ms=n/a history_peak=n/a load_ms=n/a load_peak=n/a state_worst=n/a
  if [[ -x $history_bench ]]; then
    echo "== $name: history ($total entries)" >&2
    if "$history_bench" --entries "$total" --dir "$dir" >"$dir/history.txt" 2>&1; then
      history_ms=$(field "$dir/history.txt" history_first_ms)
      again_ms=$(field "$dir/history.txt" history_again_ms)
      history_peak=$(field "$dir/history.txt" history_first_peak_growth_mib)
      load_ms=$(field "$dir/history.txt" load_ms)
      load_peak=$(field "$dir/history.txt" load_peak_growth_mib)
      state_worst=$(sed -n 's/^[a-z_]*_state_worst_ms: *//p' "$dir/history.txt" | sort -g | tail -1)
    fi
  fi

  poll_ms=n/a
  if ((poll)) && [[ -x $desktop ]]; then
    echo "== $name: page poll ($total entries)" >&2
    if /usr/bin/python3 "$repo/bench/page_poll.py" --entries "$total" --rounds 10 --bin "$desktop" \
      >"$dir/poll.txt" 2>&1; then
      same=$(sed -n 's/^ *round (same rows) *median *\([0-9.]*\) ms.*/\1/p' "$dir/poll.txt")
      new=$(sed -n 's/^ *round (500 new rows) *median *\([0-9.]*\) ms.*/\1/p' "$dir/poll.txt")
      [[ -n $same && -n $new ]] && poll_ms=$same/$new
    fi
  fi

  ratio=$(awk -v s="$scan_s" -v c="$cat_s" 'BEGIN {printf "%.1fx", s / (c > 0.01 ? c : 0.01)}')
  peak_mib=$((peak_kib / 1024))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$name" "$total" "$deleted" "$listed" "$missing" "$raw_folder" "$entries" "$image_gib" "$disk_mib" \
    "$scan_s" "$cat_s" "$ratio" "$peak_mib" "$saved_mib" "${history_ms:-n/a}" "${again_ms:-n/a}" \
    "${history_peak:-n/a}" "${load_ms:-n/a}" "${load_peak:-n/a}" "${state_worst:-n/a}" \
    "$poll_ms" >>"$work/results.tsv"
  rm -rf "$dir/appdata"
done

echo
echo "$(nproc) cores; scan_vs_cat = scan time / cat time; history and load figures from bench/history_bench"
echo "(state_worst_ms: the slowest /api/state answer while they ran);"
echo "poll_ms = the page's poll round, median, same rows / 500 new rows"
column -t -s $'\t' "$work/results.tsv"
echo
echo "results: $work/results.tsv"
