#!/usr/bin/env bash
# Fragmented files of a real exFAT volume, through a whole desktop scan job.
# The volume (mkfs.exfat, partition at 1 MiB of an MBR disk) is filled through
# exfat-fuse on a loop device: fillers, every other one deleted, then files
# bigger than a gap written into the gaps, so their clusters are chained
# through the FAT in several extents; one of them is then deleted.
#  1. every live file that The Sleuth Kit lists is found, and its bytes read
#     through its runs equal both what was written and what icat gives;
#  2. the deleted fragmented file keeps the one-piece placement (no runs);
#  3. with chains broken by hand in the FAT (a loop, a free entry) the scan
#     still ends, and those two files fall back to the one-piece placement.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
scan=${QUARNO_BUILD_DIR:?}/tests/tools/engine_scan/quarno_engine_scan
check=${QUARNO_SOURCE_DIR:?}/tests/tools/engine_scan
need_fuse "loop devices and the FUSE mount need root"
need_tools mkfs.exfat mount.exfat-fuse losetup mountpoint sfdisk fls icat convert-im6.q16
need_built "$scan"
py=/usr/bin/python3

enter_work
export PYTHONDONTWRITEBYTECODE=1 APPDATA=$work/appdata
mkdir "$mnt" src

vol=exfat.img
truncate -s 16M "$vol"
mkfs.exfat "$vol" >/dev/null  # 4 KiB clusters at this size
if ! loop=$(losetup -f --show "$vol" 2>losetup.err); then
  loop=
  echo "SKIP: no loop device: $(cat losetup.err)"; exit 0
fi
if ! mount.exfat-fuse "$loop" "$mnt" 2>mount.err; then
  echo "SKIP: exfat-fuse cannot mount here: $(cat mount.err)"; exit 0
fi

# Twenty-four fillers of two clusters; deleting every other one leaves gaps
# of two clusters between live ones.
for k in $(seq -w 1 24); do head -c 8192 /dev/urandom >"src/fill$k.bin"; cp "src/fill$k.bin" "$mnt/"; done
for k in $(seq -w 1 2 24); do rm "$mnt/fill$k.bin" "src/fill$k.bin"; done
head -c $((5 * 4096 + 1000)) /dev/urandom >src/grande1.dat
convert-im6.q16 -size 160x120 plasma:fractal -seed 7 -quality 95 src/foto.jpg
head -c $((6 * 4096)) /dev/urandom >src/apagado.dat
head -c $((7 * 4096 + 5)) /dev/urandom >src/grande2.dat
mkdir "$mnt/Pasta"
for name in grande1.dat foto.jpg apagado.dat; do cp "src/$name" "$mnt/"; done
cp src/grande2.dat "$mnt/Pasta/"
# Written after the gaps are used up: one piece, at the end of the heap.
head -c $((3 * 4096 + 17)) /dev/urandom >src/inteiro.bin
cp src/inteiro.bin "$mnt/Pasta/"
rm "$mnt/apagado.dat"
umount "$mnt"
losetup -d "$loop"
loop=

truncate -s 24M disk.img
printf 'label: dos\nstart=2048, size=%d, type=7\n' $((16 * 2048)) | sfdisk -q disk.img
dd if="$vol" of=disk.img bs=1M seek=1 conv=notrunc status=none

timeout 120 "$scan" disk.img >job.json
fls -r -p -o 2048 disk.img >fls.txt

"$py" - "$check" disk.img job.json fls.txt src "$APPDATA" <<'PY'
import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, entry_bytes, check_common, check_saved, expect
image, job, fls, src, appdata = sys.argv[2], load(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
check_common(job)
check_saved(job, appdata)
expect(job["status"] == "done", "status %s" % job["status"])
by_name = {}
for e in job["entries"]:
    expect(e["name"] not in by_name, "%s listed twice" % e["name"])
    by_name[e["name"]] = e
    expect(e["source_layer"] == "exFAT" and e["folder"] == "/_exFAT", "%s: %s %s" % (e["name"], e["source_layer"], e["folder"]))

live = []
for line in open(fls, encoding="utf-8"):
    kind, rest = line.rstrip("\n").split(" ", 1)
    if kind != "r/r" or rest.startswith("*"):
        continue
    inode, path = rest.split(":\t", 1)
    if not os.path.basename(path).startswith("$"):
        live.append((int(inode), os.path.basename(path)))
expect(len(live) == 12 + 4, "fls lists %d live files" % len(live))

exact = fragmented = 0
for inode, name in live:
    e = by_name.get(name)
    expect(e is not None, "%s (inode %d) not found" % (name, inode))
    expect(e["status"] == "active", "%s: status %s" % (name, e["status"]))
    oracle = subprocess.run(["icat", "-o", "2048", image, str(inode)], check=True, capture_output=True).stdout
    written = open(os.path.join(src, name), "rb").read()
    expect(oracle == written, "%s: icat disagrees with what was written" % name)
    got = entry_bytes(image, e)
    expect(got == written, "%s: %d runs, bytes differ" % (name, len(e.get("runs", []))))
    runs = e.get("runs", [])
    if runs:
        expect(e["offset"] == runs[0][0], "%s: offset is not its first run's" % name)
        expect(sum(length for _, length in runs) == e["size"], "%s: runs do not cover its size" % name)
    exact += 1
    fragmented += len(runs) >= 3
expect(fragmented >= 3, "only %d live files in 3 or more extents" % fragmented)
expect(not by_name["inteiro.bin"].get("runs"), "a one-piece file got runs")

gone = by_name.get("apagado.dat")
expect(gone is not None and gone["status"] == "deleted", "apagado.dat: %s" % gone)
expect("runs" not in gone, "the deleted file got runs")
data = open(os.path.join(src, "apagado.dat"), "rb").read()
got = entry_bytes(image, gone)
expect(got[:8192] == data[:8192] and got != data, "apagado.dat is not placed as one piece from its first cluster")
print("exfat: %d live files found byte-exact against fls/icat (%d of them in 3 or more extents); "
      "the deleted fragmented file keeps the one-piece placement" % (exact, fragmented))
PY

# Break two chains by hand: grande1.dat loops back to its first cluster,
# grande2.dat meets a free entry.
"$py" - disk.img job.json broken.img <<'PY'
import json, shutil, struct, sys
image, job, out = sys.argv[1:]
shutil.copyfile(image, out)
part = 1 << 20
with open(out, "r+b") as f:
    f.seek(part)
    boot = f.read(512)
    shift = boot[108]
    fat = part + (struct.unpack_from("<I", boot, 80)[0] << shift)
    heap = part + (struct.unpack_from("<I", boot, 88)[0] << shift)
    cluster = 1 << (shift + boot[109])
    entries = {e["name"]: e for e in json.load(open(job))["entries"]}
    def link(c, to=None):
        f.seek(fat + 4 * c)
        if to is None:
            return struct.unpack("<I", f.read(4))[0]
        f.write(struct.pack("<I", to))
    first = lambda name: (entries[name]["offset"] - heap) // cluster + 2
    c1 = first("grande1.dat")
    c3 = link(link(c1))
    link(c3, c1)
    c2 = link(first("grande2.dat"))
    link(c2, 0)
PY
timeout 120 "$scan" broken.img >broken.json || { echo "FAIL: the scan of broken chains did not end"; exit 1; }
"$py" - "$check" broken.img job.json broken.json src <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, entry_bytes, expect
image, before, after, src = sys.argv[2], load(sys.argv[3]), load(sys.argv[4]), sys.argv[5]
expect(after["status"] == "done", "status %s" % after["status"])
old = {e["name"]: e for e in before["entries"]}
new = {e["name"]: e for e in after["entries"]}
expect(sorted(new) == sorted(old), "listed %s" % sorted(new))
for name in ("grande1.dat", "grande2.dat"):
    expect("runs" not in new[name], "%s: broken chain still gave runs" % name)
    expect(new[name]["offset"] == old[name]["offset"], "%s: not placed at its first cluster" % name)
    expect(new[name]["status"] == "active", "%s: status %s" % (name, new[name]["status"]))
for name, e in new.items():
    if name not in ("grande1.dat", "grande2.dat"):
        expect(e == old[name], "%s changed" % name)
print("ok: broken chains (a loop, a free entry) fall back to the one-piece placement")
PY
echo PASS
