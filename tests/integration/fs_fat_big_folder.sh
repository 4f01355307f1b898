#!/usr/bin/env bash
# A folder of 1,500 long-named files on a FAT32 volume of 512-byte clusters:
# its directory spans some 470 clusters. Every file must be listed (the
# directory is read up to the format's own 65,536-entry maximum, not cut at
# 256 clusters), in agreement with The Sleuth Kit's `fls -r -p`.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
compare=${QUARNO_SOURCE_DIR:?}/tests/tools/fs_compare.py
need_tools mkfs.fat mcopy mmd fls python3

enter_work
export MTOOLS_SKIP_CHECK=1
img=big.img
mkfs.fat -C -F 32 -s 1 --invariant "$img" 65536 >/dev/null
mkdir files
python3 - <<'EOF'
for i in range(1500):
    with open(f"files/arquivo número {i:04d} com um nome comprido.txt", "w") as f:
        f.write(f"conteúdo {i}\n")
EOF
mmd -i "$img" ::/Pasta
mcopy -i "$img" files/* ::/Pasta/
"$list" "$img" >listing.jsonl
fls -r -p "$img" >fls.txt
python3 "$compare" fls listing.jsonl fls.txt
python3 - "$img" listing.jsonl <<'EOF'
import json, struct, sys
es = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
assert len(es) == 1500, len(es)
assert es[-1]["name"] == "arquivo número 1499 com um nome comprido.txt", es[-1]["name"]
# The folder's chain must be longer than 256 clusters, or this proves nothing.
f = open(sys.argv[1], "rb")
boot = f.read(512)
bps, spc, reserved, nfats = struct.unpack_from("<HBHB", boot, 11)
spf, root = struct.unpack_from("<I", boot, 36)[0], struct.unpack_from("<I", boot, 44)[0]
fat = reserved * bps
def nxt(n):
    f.seek(fat + 4 * n)
    return struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF
f.seek(reserved * bps + nfats * spf * bps + (root - 2) * bps * spc)
d = f.read(bps * spc)
first = None
for i in range(0, len(d), 32):
    if d[i + 11] != 0x0F and d[i:i + 5] == b"PASTA":
        first = struct.unpack_from("<H", d, i + 26)[0] | (struct.unpack_from("<H", d, i + 20)[0] << 16)
n, length = first, 1
while 2 <= nxt(n) < 0x0FFFFFF8:
    n, length = nxt(n), length + 1
assert length > 256, length
print(f"folder chain: {length} clusters")
EOF
echo "PASS"
