#!/usr/bin/env bash
# An NTFS volume in an MBR partition at 1 MiB, made by mkntfs and filled by
# ntfscp and through the ntfs-3g FUSE mount: nested folders, long, accented
# and emoji names, long names with an 8.3 alias, MFT-resident files (one across a sector end of its
# record), a fragmented file, a named data stream, an empty file, and files
# deleted after the last write. Volume discovery must list every file with
# folder, name, size and runs; reading the runs must give back exactly the
# bytes written, deleted files included; and the set of files must equal
# what The Sleuth Kit's `fls -r -p` lists, up to differences that a rule of
# the reader explains (each is checked and printed).
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
need_fuse "the FUSE mount needs root"
need_tools mkntfs ntfscp ntfs-3g fls sfdisk mountpoint python3
need_built "$list"

enter_work
mkdir "$mnt" src dump

part=part.bin
truncate -s 32M "$part"
mkntfs -F -Q -q -p 2048 "$part" >/dev/null 2>&1

manifest=manifest.tsv
: >"$manifest"
# record STATUS /path SOURCE: what the listing must show. Statuses: active and
# deleted (listed once, bytes checked when SOURCE is not "-"), empty (never
# listed: no data), gone (deleted and its clusters or record reused: when
# listed, it is deleted with its size).
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$manifest"; }

# Plain files copied without mounting.
new_src 3000; ntfscp -q "$part" "$f" /plain.bin 2>/dev/null; record active /plain.bin "$f"
new_src 70000; ntfscp -q "$part" "$f" "/Relatório de vendas 2024.pdf" 2>/dev/null
record active "/Relatório de vendas 2024.pdf" "$f"

if ! ntfs-3g -o streams_interface=windows "$part" "$mnt" 2>ntfs3g.err; then
  echo "SKIP: ntfs-3g cannot mount here: $(cat ntfs3g.err)"; exit 0
fi
# put SIZE STATUS /path: random bytes written through the mount.
put() {
  new_src "$1"
  cp "$f" "$mnt$3"
  record "$2" "$3" "$f"
}
mkdir -p "$mnt/Fotos/Férias/Sub/Mais fundo" "$mnt/Docs" "$mnt/Velha/Sub" "$mnt/fill"
long_name="Um nome bem comprido com acentuação é çedilhas ão õe e mais palavras para passar de cem caracteres no total.txt"
put 500 active "/Fotos/Férias/pequeno 😀.txt"          # resident, across the record's first sector end
put 1 active /Docs/um.txt                               # resident
put 200 active /Docs/r200.txt                           # resident, before the sector end
put 20000 active "/Fotos/Férias/Sub/grande.bin"
put 1048593 active "/Fotos/Férias/Sub/Mais fundo/vídeo grande.mp4"
put 5000 active "/Docs/Ação Çedilha ñ.txt"
put 3000 active "/Docs/smile-🎉𝄞.txt"
put 4097 active "/Docs/$long_name"
put 9000 active /Docs/apagado.pdf                       # deleted below
put 300 active "/Docs/apagado pequeno.txt"              # resident, deleted below
put 7000 active /Velha/dentro.bin                       # folder deleted below
put 400 active /Velha/Sub/fundo.txt
# Long names with an 8.3 alias beside them (the alias is stored first).
put 5000 active "/Docs/Nome longo do relatório.txt"
put 300 active "/Docs/Outro nome longo.txt"
python3 -c 'import os, sys
os.setxattr(sys.argv[1], "system.ntfs_dos_name", b"NOMELO~1.TXT")
os.setxattr(sys.argv[2], "system.ntfs_dos_name", b"OUTRON~1.TXT")' \
  "$mnt/Docs/Nome longo do relatório.txt" "$mnt/Docs/Outro nome longo.txt"
: >"$mnt/Docs/vazio.txt"; record empty /Docs/vazio.txt -
echo "a stream that is not the file" >"$mnt/Docs/r200.txt:escondido"

# Fill the volume (large files, then small ones for what is left), free every
# other large file, then write a file larger than any hole: it has to be
# split over the freed space.
fill() {  # fill PREFIX SIZE: sets $i to the number of the file that did not fit
  i=0
  while [ $i -lt 600 ]; do
    i=$((i + 1))
    new_src "$2"
    if ! cp "$f" "$mnt/fill/$1$i.bin" 2>/dev/null; then
      # A partly written file was created and then deleted.
      rm -f "$mnt/fill/$1$i.bin"
      record gone "/fill/$1$i.bin" -
      break
    fi
    record active "/fill/$1$i.bin" "$f"
  done
}
fill f 262144
[ $i -gt 8 ] || { echo "FAIL: only $i fill files fitted"; exit 1; }
# One last file takes whatever space is left, wherever it lies; its bytes
# are what made it to the volume.
head -c 64M /dev/urandom >"$mnt/fill/rest.bin" 2>/dev/null || true
new_src 0
cp "$mnt/fill/rest.bin" "$f"
record active /fill/rest.bin "$f"
# ntfs-3g places files from more than one cursor, so every other file by
# number is not every other file on disk: the layout is read back (unmounted)
# to pick every other large file in disk order.
umount "$mnt"
"$list" "$part" | python3 -c '
import json, sys
fills = [json.loads(l) for l in sys.stdin if "\"folder\":\"/fill\"" in l]
fills = sorted((e["offset"], e["name"]) for e in fills if e["name"].startswith("f"))
print("\n".join(name for _, name in fills[::2]))' >holes.txt
[ "$(wc -l <holes.txt)" -gt 4 ] || { echo "FAIL: the fill files were not found"; exit 1; }
ntfs-3g -o streams_interface=windows "$part" "$mnt"
while read -r name; do
  rm "$mnt/fill/$name"
  sed -i "s|^active\t/fill/$name\t|gone\t/fill/$name\t|" "$manifest"
done <holes.txt
put $((3 * 262144 + 1000)) active /Docs/fragmentado.bin

# Deleted after the last write: their clusters and records stay as they were.
rm "$mnt/Docs/apagado.pdf" "$mnt/Docs/apagado pequeno.txt"
rm -r "$mnt/Velha"
sed -i -e 's|^active\t/Docs/apagado|deleted\t/Docs/apagado|' -e 's|^active\t/Velha/|deleted\t/Velha/|' "$manifest"
umount "$mnt"

disk=disk.img
truncate -s 40M "$disk"
printf 'label: dos\nstart=2048, size=65536, type=7\n' | sfdisk -q "$disk"
dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc status=none
rm "$part"

"$list" --dump dump "$disk" >listing.jsonl
fls -r -p -o 2048 "$disk" >fls.txt

python3 - "$manifest" listing.jsonl dump fls.txt <<'EOF'
import json, os, re, sys

manifest_path, listing_path, dump_dir, fls_path = sys.argv[1:]
LOW, HIGH = 1 << 20, (1 << 20) + (32 << 20)
bad = 0

def fail(msg):
    global bad
    bad += 1
    print("FAIL:", msg)

entries = [json.loads(l) for l in open(listing_path, encoding="utf-8") if l.strip()]
def path_of(e):
    return e["folder"].rstrip("/") + "/" + e["name"]
ours = {}
for i, e in enumerate(entries):
    ours.setdefault(path_of(e), []).append(i)
    if e["source_layer"] != "NTFS" or e["id"] != 0 or e["modified"] is not None:
        fail(f"{path_of(e)}: fields {e}")
    runs = e.get("runs", [])
    if not runs or runs[0][0] != e["offset"]:
        fail(f"{path_of(e)}: offset is not the first run's")
    if sum(r[1] for r in runs) > e["size"]:
        fail(f"{path_of(e)}: runs cover more than the size")
    for off, length in runs:
        if off < LOW or off + length > HIGH:
            fail(f"{path_of(e)}: run {off},{length} outside the partition")

manifest = {}
for line in open(manifest_path, encoding="utf-8"):
    status, path, src = line.rstrip("\n").split("\t")
    manifest[path] = (status, src)

checked = 0
for path, (status, src) in manifest.items():
    hits = ours.get(path, [])
    if status == "empty" or (status == "gone" and not hits):
        if hits:
            fail(f"{path}: an empty file is listed")
        continue
    if len(hits) != 1:
        fail(f"{status} {path}: listed {len(hits)} times")
        continue
    e = entries[hits[0]]
    want = "deleted" if status in ("deleted", "gone") else "active"
    if e["status"] != want:
        fail(f"{path}: status {e['status']}, expected {want}")
    if src != "-":
        data = open(src, "rb").read()
        if e["size"] != len(data):
            fail(f"{path}: size {e['size']} != {len(data)}")
        if status != "gone":
            got = open(os.path.join(dump_dir, str(hits[0])), "rb").read()
            if got != data:
                fail(f"{path}: bytes read through its runs differ")
            checked += 1
for path in ours:
    if path not in manifest:
        fail(f"{path}: listed but never written")

frag = entries[ours["/Docs/fragmentado.bin"][0]]
if len(frag.get("runs", [])) < 2:
    fail(f"/Docs/fragmentado.bin was meant to be fragmented: {frag.get('runs')}")
small = entries[ours["/Fotos/Férias/pequeno 😀.txt"][0]]
if len(small["runs"]) < 3:
    fail(f"the resident file across a sector end should read its fixed-up bytes apart: {small['runs']}")
print(f"expect: {len(entries)} listed, {checked} files read back exactly, "
      f"fragmented file in {len(frag['runs'])} runs")

# The Sleuth Kit's view: regular files, allocated and deleted.
line_re = re.compile(r"^(\S+) (\* )?(\d+)(?:-\d+-\d+)?(\(realloc\))?:\t(.*)$")
fls = {}
orphans = set()
for line in open(fls_path, encoding="utf-8"):
    m = line_re.match(line.rstrip("\n"))
    if not m:
        continue
    kind, star, _inode, realloc, path = m.groups()
    if "r" not in kind.split("/"):
        continue
    path = "/" + path
    if path.startswith("/$OrphanFiles/"):
        orphans.add(path.rsplit("/", 1)[1])
        continue
    if any(part.startswith("$") for part in path.split("/")):
        continue
    fls.setdefault(path, set()).add(("deleted" if star else "active", bool(realloc)))

ours_set = {(path_of(e), e["status"]) for e in entries}
fls_set = {(p, s) for p, v in fls.items() for s, _ in v}
for path, status in sorted(fls_set - ours_set):
    flags = fls[path]
    base, _, stream = path.rpartition(":")
    if manifest.get(path, ("",))[0] == "empty":
        print(f"rule (no data, not listed): {path}")
    elif stream and "/" not in stream and base in ours:
        print(f"rule (named data stream, not the file's data): {path}")
    elif (status, True) in flags:
        print(f"rule (name left in a directory for a record now reused): {path}")
    elif manifest.get(path, ("",))[0] == "gone" and status == "deleted":
        print(f"rule (deleted file whose record was reused by a later file): {path}")
    else:
        fail(f"fls lists {status} {path}, the walk does not")
for path, status in sorted(ours_set - fls_set):
    if status == "deleted" and path.rsplit("/", 1)[1] in orphans:
        print(f"rule (fls shows it under $OrphanFiles, the walk under its parent): {path}")
    else:
        fail(f"the walk lists {status} {path}, fls does not")
print(f"fls: {len(fls_set)} (path, status) pairs, walk: {len(ours_set)}")
sys.exit(1 if bad else 0)
EOF
