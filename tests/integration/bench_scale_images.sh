#!/usr/bin/env bash
# The volumes that bench/scale builds, at a small size: scale_image fills a
# volume made by the real mkfs tool, and the real tools must take it for a
# sound one (fsck.fat -n, fsck.exfat -n, ntfsfix -n, and The Sleuth Kit's
# fls listing every generated file under its path, deleted ones marked).
# Then a desktop scan of the GPT disk holding the volume must list every
# file with its size and status: FAT32 files in their folders, exFAT ones in
# /_exFAT, and NTFS ones in their folders, or in /_NTFS_MFT for the records
# past the MFT walk's 16,384 (the NTFS volume has more files than that). The
# generated files' contents are holes, so a raw-pass find whose extension has
# a known signature is rightly marked "overwritten" instead.
# Finally bench/scale/scale.sh runs once at smoke size and must report no
# missing file.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
generator=${QUARNO_BUILD_DIR:?}/bench/scale/scale_image
scanner=${QUARNO_BUILD_DIR:?}/tests/tools/engine_scan/quarno_engine_scan
[ -x "$generator" ] || { echo "SKIP: scale_image is built with -DQUARNO_BENCH=ON"; exit 0; }
need_tools mkntfs ntfsfix mkfs.fat fsck.fat mkfs.exfat fsck.exfat sgdisk fls python3
need_built "$scanner"
enter_work

MiB=1048576
# build FS FILES: disk.img (GPT, the volume at 1 MiB), vol.img (the volume
# alone, for the checkers) and manifest.tsv.
build() {
  local fs=$1 files=$2 vol=$3
  rm -f disk.img vol.img
  truncate -s "$vol" vol.img
  case $fs in
    ntfs) mkntfs -F -Q -q -c 4096 -s 512 -p 2048 vol.img >/dev/null 2>&1 ;;
    fat32) mkfs.fat -F 32 -s 8 -h 2048 --invariant vol.img >/dev/null ;;
    exfat) mkfs.exfat -c 4096 vol.img >/dev/null ;;
  esac
  truncate -s $((vol + 2 * MiB)) disk.img
  sgdisk -n 1:2048:+$((vol / 512)) -t 1:0700 disk.img >/dev/null
  "$generator" --fs "$fs" --files "$files" --per-folder 300 --deleted-every 50 --fragmented-every 40 \
    --image disk.img --volume vol.img --offset $MiB --manifest manifest.tsv >generated.txt
  dd if=disk.img of=vol.img bs=1M skip=1 count=$((vol / MiB)) conv=sparse,notrunc status=none
}

# The Sleuth Kit lists every generated file under its path, with its state.
check_fls() {
  fls -r -p vol.img >fls.txt
  python3 - <<'PY'
import re, sys
want = {}
for line in open("manifest.tsv", encoding="utf-8"):
    folder, name, size, status = line.rstrip("\n").split("\t")
    want[folder.lstrip("/") + "/" + name] = status
got = {}
for line in open("fls.txt", encoding="utf-8", errors="replace"):
    m = re.match(r"(\S)/\S+ (\* )?[^\t]*:\t(.*)$", line.rstrip("\n"))
    if m and m.group(1) != "d":
        got[m.group(3)] = "deleted" if m.group(2) else "active"
missing = [p for p in want if p not in got]
wrong = [p for p in want if p in got and got[p] != want[p]]
if missing or wrong:
    sys.exit("FAIL: fls misses %d files (%s), %d with another state (%s)" % (len(missing), missing[:3], len(wrong), wrong[:3]))
print("fls lists all %d files" % len(want))
PY
}

# Our desktop scan of the whole disk lists every file.
check_scan() {
  local fs=$1
  APPDATA=$work/appdata "$scanner" disk.img >scan.json
  FS=$fs python3 - <<'PY'
import json, os, sys
fs = os.environ["FS"]
job = json.load(open("scan.json", encoding="utf-8"))
if job["status"] != "done":
    sys.exit("FAIL: the scan ended %s" % job["status"])
raw_folder = {"ntfs": "/_NTFS_MFT", "exfat": "/_exFAT", "fat32": None}[fs]
listed = {}
for e in job["entries"]:
    listed.setdefault((e["name"], e["size"]), []).append((e["folder"], e["status"]))
missing, raw = [], 0
for line in open("manifest.tsv", encoding="utf-8"):
    folder, name, size, status = line.rstrip("\n").split("\t")
    places = listed.get((name, int(size)), [])
    fits = [p for p in places if p[0] in (folder, raw_folder)
            and (p[1] == status or (p[0] == raw_folder and p[1] == "overwritten"))]
    if not fits:
        missing.append((folder, name, size, status, places))
        continue
    places.remove(fits[0])
    raw += fits[0][0] == raw_folder and fs == "ntfs"
if missing:
    sys.exit("FAIL: %s scan misses %d of its files, e.g. %s" % (fs, len(missing), missing[:3]))
if fs == "ntfs" and raw == 0:
    sys.exit("FAIL: no NTFS file came from past the MFT walk's bound")
print("%s: the scan lists every file (%d entries, %d only in the raw pass's folder)" % (fs, len(job["entries"]), raw))
PY
  rm -rf "$work/appdata"
}

build fat32 2000 $((300 * MiB))  # enough clusters for fls to take it as FAT32
fsck.fat -n vol.img >fsck.txt || { cat fsck.txt; echo "FAIL: fsck.fat"; exit 1; }
check_fls
check_scan fat32

build exfat 2000 $((64 * MiB))
fsck.exfat -n vol.img >fsck.txt 2>&1 || { cat fsck.txt; echo "FAIL: fsck.exfat"; exit 1; }
check_fls
check_scan exfat

build ntfs 17000 $((256 * MiB))
ntfsfix -n vol.img >fsck.txt 2>&1 || { cat fsck.txt; echo "FAIL: ntfsfix"; exit 1; }
check_fls
check_scan ntfs

# The benchmark's smoke run end to end: no file of any image missing.
bash "${QUARNO_SOURCE_DIR:?}/bench/scale/scale.sh" --small --runs 1 --build "$QUARNO_BUILD_DIR" --work "$work/bench" \
  >bench.txt 2>bench.err || { cat bench.txt bench.err; echo "FAIL: bench/scale/scale.sh --small"; exit 1; }
python3 - <<'PY'
import csv, sys
rows = list(csv.DictReader(open("bench/results.tsv"), delimiter="\t"))
if len(rows) != 3 or any(r["missing"] != "0" for r in rows):
    sys.exit("FAIL: the smoke run lost files: %s" % [(r["image"], r["missing"]) for r in rows])
PY
echo "PASS"
