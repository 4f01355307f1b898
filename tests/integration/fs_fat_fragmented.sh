#!/usr/bin/env bash
# Fragmented FAT32 files. mtools always writes contiguous files (it never
# hands freed clusters out again), so the image is patched afterwards: one
# file's chain jumps forward to a far cluster, another's jumps back into the
# gap left behind. fsck.fat must find the image clean and The Sleuth Kit's
# icat must read both files back as written before our listing is checked:
# one run per contiguous stretch, the last run cut at the size, and the runs
# joined giving exactly the file's bytes.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
compare=${QUARNO_SOURCE_DIR:?}/tests/tools/fs_compare.py
need_tools mkfs.fat mcopy fls icat fsck.fat python3

enter_work
export MTOOLS_SKIP_CHECK=1
img=frag.img
truncate -s 300M "$img"
mkfs.fat -F 32 -s 8 --invariant "$img" >/dev/null  # 4 KiB clusters
head -c $((10 * 4096)) /dev/urandom >a.bin
head -c 2048 /dev/urandom >b.bin
head -c $((7 * 4096 - 123)) /dev/urandom >c.bin
mcopy -i "$img" a.bin "::/Arquivo fragmentado A.bin"
mcopy -i "$img" b.bin ::/B.BIN
mcopy -i "$img" c.bin "::/Arquivo fragmentado C.bin"

# Moves cluster 4 of A (its 4th) to a free cluster 100 past the end of the
# used area, then cluster 6 of C into the cluster A left free. Both FATs are
# updated. Prints the runs each file must have.
python3 - "$img" >expected_runs.json <<'EOF'
import json, struct, sys
f = open(sys.argv[1], "r+b")
boot = f.read(512)
bps, spc, reserved, nfats = struct.unpack_from("<HBHB", boot, 11)
spf, root = struct.unpack_from("<I", boot, 36)[0], struct.unpack_from("<I", boot, 44)[0]
fat_start = reserved * bps
data_start = fat_start + nfats * spf * bps
cs = bps * spc
place = lambda n: data_start + (n - 2) * cs

def get_fat(n):
    f.seek(fat_start + 4 * n)
    return struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF

def set_fat(n, v):
    for k in range(nfats):
        f.seek(fat_start + k * spf * bps + 4 * n)
        f.write(struct.pack("<I", v))

def move(src, dst):
    f.seek(place(src)); data = f.read(cs)
    f.seek(place(dst)); f.write(data)

def chain(first):
    out = [first]
    while True:
        v = get_fat(out[-1])
        if v < 2 or v >= 0x0FFFFFF8:
            return out
        out.append(v)

f.seek(place(root)); d = f.read(cs)
firsts = {}
for i in range(0, len(d), 32):
    e = d[i:i + 32]
    if e[0] == 0: break
    if e[11] == 0x0F or e[0] == 0xE5: continue
    firsts[e[0:11].decode("latin-1")] = (struct.unpack_from("<H", e, 20)[0] << 16) | struct.unpack_from("<H", e, 26)[0]
a = chain(firsts["ARQUIV~1BIN"])
c = chain(firsts["ARQUIV~2BIN"])
assert len(a) == 10 and len(c) == 7 and a == list(range(a[0], a[0] + 10)) and c == list(range(c[0], c[0] + 7))
far = c[-1] + 100
assert get_fat(far) == 0
# A: a0 a1 a2 far a4 .. a9
move(a[3], far)
set_fat(a[2], far); set_fat(far, a[4]); set_fat(a[3], 0)
# C: c0 .. c4 a3 c6 (a jump backwards)
move(c[5], a[3])
set_fat(c[4], a[3]); set_fat(a[3], c[6]); set_fat(c[5], 0)
size_c = 7 * cs - 123
json.dump({
    "/Arquivo fragmentado A.bin": [[place(a[0]), 3 * cs], [place(far), cs], [place(a[4]), 6 * cs]],
    "/Arquivo fragmentado C.bin": [[place(c[0]), 5 * cs], [place(a[3]), cs], [place(c[6]), cs - 123]],
    "/B.BIN": [[place(firsts["B       BIN"]), 2048]],
}, sys.stdout)
EOF
fsck.fat -n "$img" >fsck.txt 2>&1 || { cat fsck.txt; echo "FAIL: fsck.fat finds the patched image damaged"; exit 1; }

# The oracle reads the patched chains back as the original files.
fls -r -p "$img" >fls.txt
for pair in "Arquivo fragmentado A.bin:a.bin" "Arquivo fragmentado C.bin:c.bin" "B.BIN:b.bin"; do
  name=${pair%%:*}
  inode=$(awk -F'\t' -v n="$name" '$2 == n { split($1, f, " "); sub(":", "", f[2]); print f[2] }' fls.txt)
  [ -n "$inode" ] || { echo "FAIL: fls does not list $name"; exit 1; }
  icat "$img" "$inode" | cmp - "${pair##*:}" || { echo "FAIL: icat reads $name differently"; exit 1; }
done

mkdir dump
"$list" --dump dump "$img" >listing.jsonl
printf 'active\t/Arquivo fragmentado A.bin\t%s\nactive\t/Arquivo fragmentado C.bin\t%s\nactive\t/B.BIN\t%s\n' \
  "$work/a.bin" "$work/c.bin" "$work/b.bin" >manifest.tsv
python3 "$compare" expect listing.jsonl dump manifest.tsv
python3 - listing.jsonl expected_runs.json <<'EOF'
import json, sys
es = {e["folder"].rstrip("/") + "/" + e["name"]: e for e in map(json.loads, open(sys.argv[1], encoding="utf-8"))}
want = json.load(open(sys.argv[2]))
for path, runs in want.items():
    assert es[path]["runs"] == runs, (path, es[path]["runs"], runs)
    assert es[path]["offset"] == runs[0][0]
print("runs: ok")
EOF
python3 "$compare" fls listing.jsonl fls.txt
echo "PASS"
