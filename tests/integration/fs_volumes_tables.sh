#!/usr/bin/env bash
# Volume discovery on whole-disk images made with sfdisk and sgdisk:
#  - an MBR disk with two FAT32 partitions, an exFAT one (left to the raw
#    pass, so nothing) and an NTFS one: every file of every volume is listed
#    once, volume after volume in table order, at absolute offsets inside its
#    partition, its runs giving back its bytes; each FAT volume agrees with
#    `fls -o`;
#  - a GPT disk whose hybrid MBR names the same partition: walked once;
#  - a bare FAT32 volume without any table;
#  - an MBR disk cut short, whose second partition starts past the end.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
compare=${QUARNO_SOURCE_DIR:?}/tests/tools/fs_compare.py
need_tools mkfs.fat mcopy sfdisk sgdisk fls python3

enter_work
export MTOOLS_SKIP_CHECK=1
MiB=1048576
part_sectors=131072 # 64 MiB

# fat_part FILE START_SECTOR NAME...: a 64 MiB FAT32 volume holding one file
# per NAME (at the root), its bytes kept in src/NAME.
mkdir -p src
fat_part() {
  local file=$1 start=$2
  shift 2
  mkfs.fat -C -F 32 -h "$start" --invariant "$file" $((part_sectors / 2)) >/dev/null
  for name in "$@"; do
    head -c $((RANDOM * 7 + 1)) /dev/urandom >"src/$name"
    mcopy -i "$file" "src/$name" "::/$name"
  done
}
place() { dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc status=none; }
check_count() {
  local got
  got=$(wc -l <"$1")
  [ "$got" -eq "$2" ] || { echo "FAIL: $1 lists $got entries, expected $2"; cat "$1"; exit 1; }
}

echo "== MBR: FAT32, FAT32, exFAT, NTFS"
p1=2048 p2=$((2048 + part_sectors)) p3=$((2048 + 2 * part_sectors)) p4=$((2048 + 3 * part_sectors))
disk=mbr.img
truncate -s $(((p4 + part_sectors) * 512)) "$disk"
# Table order is not disk order: the second FAT volume is listed first.
sfdisk -q "$disk" <<EOF
label: dos
start=$p2, size=$part_sectors, type=c
start=$p1, size=$part_sectors, type=c
start=$p3, size=$part_sectors, type=7
start=$p4, size=$part_sectors, type=7
EOF
fat_part a.img "$p1" "Primeira partição.txt" A1.BIN
fat_part b.img "$p2" "Segunda.txt"
place "$disk" a.img "$p1"
place "$disk" b.img "$p2"
have_exfat=no have_ntfs=no
if command -v mkfs.exfat >/dev/null; then
  truncate -s $((part_sectors * 512)) x.img
  mkfs.exfat x.img >/dev/null
  place "$disk" x.img "$p3"
  have_exfat=yes
fi
if command -v mkntfs >/dev/null && command -v ntfscp >/dev/null; then
  truncate -s $((part_sectors * 512)) n.img
  mkntfs -F -Q -q -p "$p4" n.img 2>/dev/null
  head -c 50000 /dev/urandom >"src/ntfs file.bin"
  ntfscp -q n.img "src/ntfs file.bin" "/ntfs file.bin"
  place "$disk" n.img "$p4"
  have_ntfs=yes
fi
mkdir dump
"$list" --dump dump "$disk" >listing.jsonl
{
  printf 'active\t/Primeira partição.txt\t%s\n' "$work/src/Primeira partição.txt"
  printf 'active\t/A1.BIN\t%s\n' "$work/src/A1.BIN"
  printf 'active\t/Segunda.txt\t%s\n' "$work/src/Segunda.txt"
  [ $have_ntfs = no ] || printf 'active\t/ntfs file.bin\t%s\n' "$work/src/ntfs file.bin"
} >manifest.tsv
python3 "$compare" expect listing.jsonl dump manifest.tsv
expected=3
[ $have_ntfs = no ] || expected=4
check_count listing.jsonl "$expected"
# Volume after volume in table order, each inside its partition.
python3 - listing.jsonl "$p1" "$p2" "$p4" "$part_sectors" "$have_ntfs" <<'EOF'
import json, sys
es = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
p1, p2, p4, n = (int(x) * 512 for x in sys.argv[2:6])
order = [e["name"] for e in es]
assert order[0] == "Segunda.txt" and set(order[1:3]) == {"Primeira partição.txt", "A1.BIN"}, order
for e, (lo, layer) in zip(es, [(p2, "FAT32"), (p1, "FAT32"), (p1, "FAT32"), (p4, "NTFS")]):
    assert e["source_layer"] == layer, e
    for off, length in e.get("runs") or [[e["offset"], e["size"]]]:
        assert lo <= off and off + length <= lo + n, (e, lo)
print("order and offsets: ok")
EOF
for start in "$p1" "$p2"; do
  fls -r -p -o "$start" "$disk" >"fls-$start.txt"
  python3 "$compare" fls listing.jsonl "fls-$start.txt" --range $((start * 512)) $(((start + part_sectors) * 512))
done
[ $have_exfat = yes ] && echo "exFAT partition: nothing listed, as expected"

echo "== GPT with a hybrid MBR naming the same partition"
disk=gpt.img
truncate -s $(((2048 + part_sectors + 2048) * 512)) "$disk"
sgdisk -n 1:2048:+64M -t 1:0700 -c 1:dados "$disk" >/dev/null 2>&1
sgdisk -h 1 "$disk" >/dev/null 2>&1
python3 - "$disk" <<'EOF'
import struct, sys
d = open(sys.argv[1], "rb").read(512)
starts = [struct.unpack_from("<I", d, 446 + 16 * k + 8)[0] for k in range(4) if d[446 + 16 * k + 4]]
assert 2048 in starts, starts  # the hybrid MBR names the partition too
EOF
fat_part g.img 2048 "Na GPT.txt"
place "$disk" g.img 2048
"$list" "$disk" >listing-gpt.jsonl
check_count listing-gpt.jsonl 1
grep -q '"name":"Na GPT.txt"' listing-gpt.jsonl || { echo "FAIL: the GPT volume's file is missing"; exit 1; }

echo "== bare volume, no table"
fat_part bare.img 0 "Sem tabela.txt"
"$list" bare.img >listing-bare.jsonl
check_count listing-bare.jsonl 1
grep -q '"folder":"/","ext":"txt"' listing-bare.jsonl

echo "== truncated disk: the second partition starts past the end"
disk=cut.img
truncate -s $(((p2 + part_sectors) * 512)) "$disk"
sfdisk -q "$disk" <<EOF
label: dos
start=$p1, size=$part_sectors, type=c
start=$p2, size=$part_sectors, type=c
EOF
place "$disk" a.img "$p1"
place "$disk" b.img "$p2"
truncate -s $((p2 * 512)) "$disk"
"$list" "$disk" >listing-cut.jsonl
check_count listing-cut.jsonl 2
# Cut in the middle of the second volume's FAT: its boot sector is still
# there, so it is walked, and what lies past the end is simply not found.
truncate -s $(((p2 + 64) * 512)) "$disk"
"$list" "$disk" >listing-cut2.jsonl
check_count listing-cut2.jsonl 2
echo "PASS"
