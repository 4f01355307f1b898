#!/usr/bin/env bash
# An exFAT volume made by mkfs.exfat and filled through exfat-fuse on a loop
# device: nested folders, long, accented and emoji names (surrogate pairs),
# a folder of many files, an empty file, a fragmented file (write, delete,
# write bigger: exfat-fuse reuses the freed clusters), and files deleted after
# the last write. The entry-set scanner, run over the raw image with the
# volume's cluster heap and cluster size, must list every file with data in
# "/_exFAT" with its name, size and status; the bytes from its offset must be
# exactly the bytes written, deleted files included. A fragmented file is
# taken as contiguous: only its first fragment reads back.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
scan=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_raw_scan
need_fuse "loop devices and the FUSE mount need root"
need_tools mkfs.exfat mount.exfat-fuse losetup mountpoint python3
need_built "$scan"

enter_work
mkdir "$mnt" src dump

img=exfat.img
truncate -s 32M "$img"
mkfs.exfat "$img" >/dev/null
if ! loop=$(losetup -f --show "$img" 2>losetup.err); then
  loop=
  echo "SKIP: no loop device: $(cat losetup.err)"; exit 0
fi
if ! mount.exfat-fuse "$loop" "$mnt" 2>mount.err; then
  echo "SKIP: exfat-fuse cannot mount here: $(cat mount.err)"; exit 0
fi

manifest=manifest.tsv
: >"$manifest"
# record STATUS NAME SOURCE: active and deleted are listed once with their
# bytes; fragmented is listed active and only its first FRAG bytes match;
# empty is never listed; gone (deleted, its entries reused) is not listed.
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$manifest"; }
put() {  # put SIZE STATUS /path
  new_src "$1"
  cp "$f" "$mnt$3"
  record "$2" "${3##*/}" "$f"
}

# Sixty files created empty first, so that their folder grows over adjacent
# clusters before anything else is placed, then filled. (A set that spans two
# folder clusters lying apart is not one run of bytes on the source, and the
# scanner rightly does not see it.)
mkdir "$mnt/Muitos"
for k in $(seq -w 1 60); do : >"$mnt/Muitos/arquivo $k com um nome comprido.txt"; done
mkdir -p "$mnt/Fotos/Férias/Sub" "$mnt/Docs" "$mnt/Velha"
for k in $(seq -w 1 60); do
  new_src $((10#$k * 37))
  cp "$f" "$mnt/Muitos/arquivo $k com um nome comprido.txt"
  record active "arquivo $k com um nome comprido.txt" "$f"
done
put 1 active /um.bin
put 100 active "/Fotos/Férias/Praia à tarde 😀.jpeg"
put 70000 active "/Fotos/Férias/Sub/Relatório de vendas 2024 (versão final revisada).pdf"
put 1048593 active "/Fotos/Férias/Sub/vídeo grande.mp4"
put 3000 active "/Docs/smile-🎉𝄞.txt"
put 5000 active "/Docs/Ação Çedilha ñ.TXT"
put 4096 active /Docs/exato.bin
: >"$mnt/Docs/vazio.txt"; record empty vazio.txt -

# Fragmentation: A, B, C of three clusters each, B deleted, then D of five
# clusters takes B's clusters and continues after C.
cluster=$(python3 -c 'import sys; d=open(sys.argv[1],"rb").read(512); print(1 << (d[108] + d[109]))' "$img")
put $((3 * cluster)) active /Docs/A.bin
put $((3 * cluster)) active /Docs/B.bin
put $((3 * cluster)) active /Docs/C.bin
rm "$mnt/Docs/B.bin"
sed -i 's|^active\tB.bin\t|gone\tB.bin\t|' "$manifest"
new_src $((5 * cluster)); cp "$f" "$mnt/Docs/D.bin"; record "fragmented:$((3 * cluster))" D.bin "$f"

# Deleted after the last write: entries and clusters stay as they were.
put 9000 active /Docs/apagado.pdf
put 20000 active /Velha/dentro.bin
put 300 active "/Velha/pequeno 𝄞.txt"
rm "$mnt/Docs/apagado.pdf"
rm -r "$mnt/Velha"
sed -i -e 's|^active\tapagado.pdf\t|deleted\tapagado.pdf\t|' -e 's|^active\tdentro.bin\t|deleted\tdentro.bin\t|' \
  -e 's|^active\tpequeno 𝄞.txt\t|deleted\tpequeno 𝄞.txt\t|' "$manifest"
umount "$mnt"
losetup -d "$loop"
loop=

read -r heap cluster < <(python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read(512)
assert d[3:11] == b"EXFAT   "
print(struct.unpack_from("<I", d, 88)[0] << d[108], 1 << (d[108] + d[109]))' "$img")
"$scan" --dump dump exfat "$heap" "$cluster" "$img" >listing.jsonl

python3 - "$manifest" listing.jsonl dump <<'EOF'
import json, os, sys

manifest_path, listing_path, dump_dir = sys.argv[1:]
bad = 0
def fail(msg):
    global bad
    bad += 1
    print("FAIL:", msg)

entries = [json.loads(l) for l in open(listing_path, encoding="utf-8") if l.strip()]
by_name = {}
for i, e in enumerate(entries):
    by_name.setdefault(e["name"], []).append(i)
    if (e["folder"], e["source_layer"], e["id"], e["modified"]) != ("/_exFAT", "exFAT", 0, None) or "runs" in e:
        fail(f"{e['name']}: fields {e}")

checked = 0
manifest = {}
for line in open(manifest_path, encoding="utf-8"):
    status, name, src = line.rstrip("\n").split("\t")
    manifest[name] = status
    hits = by_name.get(name, [])
    if status in ("empty", "gone"):
        if hits:
            fail(f"{status} {name} is listed")
        continue
    if len(hits) != 1:
        fail(f"{status} {name}: listed {len(hits)} times")
        continue
    e = entries[hits[0]]
    want = "deleted" if status == "deleted" else "active"
    if e["status"] != want:
        fail(f"{name}: status {e['status']}, expected {want}")
    data = open(src, "rb").read()
    if e["size"] != len(data):
        fail(f"{name}: size {e['size']} != {len(data)}")
    got = open(os.path.join(dump_dir, str(hits[0])), "rb").read()
    if status.startswith("fragmented:"):
        first = int(status.split(":")[1])
        if got[:first] != data[:first]:
            fail(f"{name}: its first fragment does not read back")
        if got == data:
            fail(f"{name}: was meant to be fragmented, yet reads back whole")
    elif got != data:
        fail(f"{name}: bytes from its offset differ")
    else:
        checked += 1
for name in by_name:
    if name not in manifest:
        fail(f"{name}: listed but never written")
print(f"exfat: {len(entries)} listed, {checked} read back exactly")
sys.exit(1 if bad else 0)
EOF
