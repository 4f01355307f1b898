#!/usr/bin/env bash
# A lost NTFS partition: a volume made by mkntfs and filled through ntfscp and
# the ntfs-3g FUSE mount is placed at 1 MiB in a disk image, then its
# partition table and boot sector are wiped. Volume discovery finds nothing;
# the raw scan for loose MFT records, told the partition base and the cluster
# size, must find every file the intact volume's walk listed (same name, size,
# status and runs, folder "/_NTFS_MFT"), and the runs must give back exactly
# the bytes written, deleted files included.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
scan=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_raw_scan
need_fuse "the FUSE mount needs root"
need_tools mkntfs ntfscp ntfs-3g sfdisk mountpoint python3
need_built "$list" "$scan"

enter_work
mkdir "$mnt" src dump

part=part.bin
truncate -s 16M "$part"
mkntfs -F -Q -q -c 4096 -p 2048 "$part" >/dev/null 2>&1
manifest=manifest.tsv
: >"$manifest"
new_src 12000; ntfscp -q "$part" "$f" /copiado.bin 2>/dev/null; printf 'active\tcopiado.bin\t%s\n' "$f" >>"$manifest"
if ! ntfs-3g "$part" "$mnt" 2>ntfs3g.err; then
  echo "SKIP: ntfs-3g cannot mount here: $(cat ntfs3g.err)"; exit 0
fi
put() {  # put SIZE STATUS /path
  new_src "$1"
  cp "$f" "$mnt$3"
  printf '%s\t%s\t%s\n' "$2" "${3##*/}" "$f" >>"$manifest"
}
mkdir -p "$mnt/Fotos/Férias" "$mnt/Docs"
put 600 active "/Fotos/Férias/pequeno 😀.txt"
put 250000 active "/Fotos/Férias/foto grande.jpg"
put 33 active /Docs/minúsculo.txt
put 9000 active /Docs/apagado.pdf
put 450 active "/Docs/apagado pequeno.txt"
rm "$mnt/Docs/apagado.pdf" "$mnt/Docs/apagado pequeno.txt"
sed -i 's|^active\tapagado|deleted\tapagado|' "$manifest"
umount "$mnt"

disk=disk.img
truncate -s 24M "$disk"
printf 'label: dos\nstart=2048, size=32768, type=7\n' | sfdisk -q "$disk"
dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc status=none
"$list" "$disk" >walk.jsonl
[ -s walk.jsonl ] || { echo "FAIL: the intact volume lists nothing"; exit 1; }

# Lose the partition: the MBR and the volume's boot sector are zeroed.
dd if=/dev/zero of="$disk" bs=512 count=1 conv=notrunc status=none
dd if=/dev/zero of="$disk" bs=512 count=1 seek=2048 conv=notrunc status=none
"$list" "$disk" >lost.jsonl
[ ! -s lost.jsonl ] || { echo "FAIL: volume discovery still finds the wiped volume"; cat lost.jsonl; exit 1; }

# Blocks of the size the scan engine reads.
"$scan" --dump dump --block 16711680 ntfs $((1 << 20)) 4096 "$disk" >raw.jsonl

python3 - "$manifest" walk.jsonl raw.jsonl dump <<'EOF'
import json, os, sys

manifest_path, walk_path, raw_path, dump_dir = sys.argv[1:]
bad = 0
def fail(msg):
    global bad
    bad += 1
    print("FAIL:", msg)

load = lambda p: [json.loads(l) for l in open(p, encoding="utf-8") if l.strip()]
walk, raw = load(walk_path), load(raw_path)
key = lambda e: (e["name"], e["size"], e["status"], json.dumps(e.get("runs", [])))
if sorted(map(key, walk)) != sorted(map(key, raw)):
    fail(f"raw scan {sorted(map(key, raw))}\n      walk {sorted(map(key, walk))}")
for e in raw:
    if e["folder"] != "/_NTFS_MFT" or e["source_layer"] != "NTFS":
        fail(f"{e['name']}: fields {e}")

names = {}
for i, e in enumerate(raw):
    names.setdefault(e["name"], []).append(i)
checked = 0
for line in open(manifest_path, encoding="utf-8"):
    status, name, src = line.rstrip("\n").split("\t")
    hits = names.get(name, [])
    if len(hits) != 1:
        fail(f"{name}: found {len(hits)} times")
        continue
    e = raw[hits[0]]
    if e["status"] != status:
        fail(f"{name}: status {e['status']}, expected {status}")
    if open(os.path.join(dump_dir, str(hits[0])), "rb").read() != open(src, "rb").read():
        fail(f"{name}: bytes read through its runs differ")
    else:
        checked += 1
print(f"raw scan: {len(raw)} found, {checked} read back exactly")
sys.exit(1 if bad else 0)
EOF
