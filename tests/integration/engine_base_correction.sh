#!/usr/bin/env bash
# Partition bases corrected for real, on disks made by real tools. Loose NTFS
# records and exFAT entry sets name clusters, so the raw pass first places
# them with a guessed base and must find the real one:
#  1. an NTFS volume at 40 MiB in a GPT disk whose boot sectors (both copies)
#     are wiped: its JPEG's loose record is matched to the carved JPEG of the
#     same size, which settles the base; the volume's files then read back
#     exactly, a small file kept inside its own record (resident) included,
#     which must stay where it was found when the others move;
#  2. an exFAT volume at 20 MiB whose directory entry sets are met before its
#     boot sector (a stale copy of its root folder lies at 2 MiB): the finds
#     move when the boot sector is found, and the volume's own sets are not
#     listed again;
#  3. an NTFS volume whose JPEG was overwritten after it was written: that
#     find becomes "overwritten" while its neighbour stays "active".
set -euo pipefail
scan=${QUARNO_BUILD_DIR:?}/tests/tools/engine_scan/quarno_engine_scan
check=${QUARNO_SOURCE_DIR:?}/tests/tools/engine_scan
for tool in mkntfs ntfscp sgdisk sfdisk convert-im6.q16 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
[ -x "$scan" ] || { echo "FAIL: $scan was not built"; exit 1; }

work=$(mktemp -d)
mnt=$work/mnt
loop=
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export PYTHONDONTWRITEBYTECODE=1 LC_ALL=C.UTF-8 APPDATA=$work/appdata
mkdir src "$mnt"
MiB=1048576
convert-im6.q16 -size 480x360 gradient:red-blue -quality 92 src/foto.jpg
convert-im6.q16 -size 400x300 plasma:fractal -seed 11 -quality 80 src/outra.jpg
convert-im6.q16 -size 256x256 gradient:white-black src/imagem.png
seq 1 2500 | sed 's/^/registro /' >src/leia.txt
printf 'Lista de compras:\n- pão\n- café\n- leite\n' >src/nota.txt

echo "== 1. NTFS at 40 MiB, boot sector wiped: base from a size match"
truncate -s $((96 * MiB)) gpt.img
sgdisk -n 1:81920:+32M -t 1:0700 gpt.img >/dev/null
truncate -s $((32 * MiB)) ntfs40.img
mkntfs -F -Q -q -p 81920 ntfs40.img >/dev/null 2>&1
ntfscp -q ntfs40.img src/foto.jpg /foto.jpg 2>/dev/null
ntfscp -q ntfs40.img src/leia.txt /leia.txt 2>/dev/null
ntfscp -q ntfs40.img src/nota.txt /nota.txt 2>/dev/null
# The boot sector and its copy in the volume's last sector.
dd if=/dev/zero of=ntfs40.img bs=512 count=1 conv=notrunc status=none
dd if=/dev/zero of=ntfs40.img bs=512 count=1 seek=$((32 * 2048 - 1)) conv=notrunc status=none
dd if=ntfs40.img of=gpt.img bs=1M seek=40 conv=notrunc status=none
"$scan" gpt.img >ntfs40.json
python3 - "$check" gpt.img ntfs40.json "$APPDATA" src <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, entry_bytes, check_common, check_saved, expect
image, job, appdata, src = sys.argv[2], load(sys.argv[3]), sys.argv[4], sys.argv[5]
check_common(job)
check_saved(job, appdata)
by_name = {e["name"]: e for e in job["entries"]}
expect(sorted(by_name) == ["foto.jpg", "leia.txt", "nota.txt"], "listed %s" % sorted(by_name))
# The resident file's bytes lie inside its record, in the volume's MFT.
with open(image, "rb") as f:
    disk = f.read()
nota = open(os.path.join(src, "nota.txt"), "rb").read()
expect(disk.find(nota, 40 << 20) == by_name["nota.txt"]["offset"], "nota.txt is not listed at its record's bytes")
for name, e in by_name.items():
    expect(e["source_layer"] == "NTFS" and e["folder"] == "/_NTFS_MFT", "%s: %s %s" % (name, e["source_layer"], e["folder"]))
    expect(e["offset"] >= 40 << 20, "%s: offset %#x is not inside the volume at 40 MiB" % (name, e["offset"]))
    expect(entry_bytes(image, e) == open(os.path.join(src, name), "rb").read(), "%s: bytes differ" % name)
    expect(e["status"] == "active", "%s: status %s" % (name, e["status"]))
print("ok: NTFS base settled at 40 MiB from the carved JPEG")
PY

echo "== 2. exFAT entry sets before the boot sector"
if ! command -v mkfs.exfat >/dev/null || ! command -v mount.exfat-fuse >/dev/null || [ ! -c /dev/fuse ] \
   || [ "$(id -u)" != 0 ]; then
  echo "SKIP (part 2): mkfs.exfat, exfat-fuse, /dev/fuse or root is missing"
else
  truncate -s $((24 * MiB)) exfat.img
  mkfs.exfat -c 128K exfat.img >/dev/null
  loop=$(losetup -f --show exfat.img)
  mount.exfat-fuse "$loop" "$mnt" 2>/dev/null
  cp src/foto.jpg src/imagem.png src/leia.txt "$mnt/"
  umount "$mnt"
  losetup -d "$loop"
  loop=
  truncate -s $((48 * MiB)) exdisk.img
  dd if=exfat.img of=exdisk.img bs=1M seek=20 conv=notrunc status=none
  # A stale copy of the root folder's cluster at 2 MiB, before the volume.
  python3 - exfat.img exdisk.img <<'PY'
import struct, sys
vol = open(sys.argv[1], "rb").read()
heap = struct.unpack_from("<I", vol, 88)[0] << vol[108]
cluster = 1 << (vol[108] + vol[109])
root = struct.unpack_from("<I", vol, 96)[0]
assert cluster == 128 << 10, cluster
folder = vol[heap + (root - 2) * cluster: heap + (root - 1) * cluster]
with open(sys.argv[2], "r+b") as disk:
    disk.seek(2 << 20)
    disk.write(folder)
PY
  "$scan" exdisk.img >exfat.json
  python3 - "$check" exdisk.img exfat.json "$APPDATA" src <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, entry_bytes, check_common, check_saved, expect
image, job, appdata, src = sys.argv[2], load(sys.argv[3]), sys.argv[4], sys.argv[5]
check_common(job)
check_saved(job, appdata)
names = [e["name"] for e in job["entries"]]
expect(sorted(names) == ["foto.jpg", "imagem.png", "leia.txt"], "listed %s (each file once)" % names)
for e in job["entries"]:
    expect(e["source_layer"] == "exFAT" and e["folder"] == "/_exFAT", "%s: %s %s" % (e["name"], e["source_layer"], e["folder"]))
    expect(e["offset"] > 20 << 20, "%s: offset %#x is not inside the volume at 20 MiB" % (e["name"], e["offset"]))
    expect(entry_bytes(image, e) == open(os.path.join(src, e["name"]), "rb").read(), "%s: bytes differ" % e["name"])
    expect(e["status"] == "active", "%s: status %s" % (e["name"], e["status"]))
print("ok: exFAT finds moved onto the heap of the boot sector found after them")
PY
fi

echo "== 3. NTFS content overwritten after the write"
truncate -s $((40 * MiB)) mbr.img
printf 'label: dos\nstart=2048, size=%d, type=7\n' $((32 * 2048)) | sfdisk -q mbr.img
truncate -s $((32 * MiB)) ntfs1.img
mkntfs -F -Q -q -p 2048 ntfs1.img >/dev/null 2>&1
ntfscp -q ntfs1.img src/foto.jpg /foto.jpg 2>/dev/null
ntfscp -q ntfs1.img src/outra.jpg /outra.jpg 2>/dev/null
dd if=/dev/zero of=ntfs1.img bs=512 count=1 conv=notrunc status=none
dd if=ntfs1.img of=mbr.img bs=1M seek=1 conv=notrunc status=none
"$scan" mbr.img >before.json
offset=$(python3 - "$check" mbr.img before.json src <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, entry_bytes, expect
image, job, src = sys.argv[2], load(sys.argv[3]), sys.argv[4]
by_name = {e["name"]: e for e in job["entries"]}
expect(sorted(by_name) == ["foto.jpg", "outra.jpg"], "listed %s" % sorted(by_name))
for name, e in by_name.items():
    expect(e["status"] == "active" and entry_bytes(image, e) == open(os.path.join(src, name), "rb").read(),
           "%s before the overwrite: %s" % (name, e["status"]))
print(by_name["outra.jpg"]["offset"])
PY
)
head -c 4096 /dev/urandom | dd of=mbr.img bs=1 seek="$offset" conv=notrunc status=none
"$scan" mbr.img >after.json
python3 - "$check" mbr.img before.json after.json "$APPDATA" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, check_common, check_saved, expect
before, after, appdata = load(sys.argv[3]), load(sys.argv[4]), sys.argv[5]
check_common(after)
check_saved(after, appdata)
old = {e["name"]: e for e in before["entries"]}
new = {e["name"]: e for e in after["entries"]}
expect(new["outra.jpg"]["status"] == "overwritten", "outra.jpg: status %s" % new["outra.jpg"]["status"])
expect(new["foto.jpg"]["status"] == "active", "foto.jpg: status %s" % new["foto.jpg"]["status"])
for name in new:
    expect(new[name]["offset"] == old[name]["offset"], "%s moved" % name)
print("ok: the overwritten JPEG is marked, its neighbour is not")
PY
