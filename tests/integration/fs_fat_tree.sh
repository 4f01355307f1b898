#!/usr/bin/env bash
# A FAT32 volume made by mkfs.fat and filled by mtools: nested folders, long,
# accented and emoji names, 8.3-only names, deleted files. Every file must be
# listed with its folder, name, size and runs, its runs must give back exactly
# the bytes written, deleted files keep their bytes as one run, and the set of
# files must match The Sleuth Kit's `fls -r -p` up to the rules that explain
# each difference.
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
compare=${QUARNO_SOURCE_DIR:?}/tests/tools/fs_compare.py
need_tools mkfs.fat mcopy mmd mdel fls fsck.fat python3
need_built "$list"

enter_work
export MTOOLS_SKIP_CHECK=1
img=fat.img
mkfs.fat -C -F 32 --invariant -n QUARNO "$img" 65536 >/dev/null  # 64 MiB, 512-byte clusters

mkdir src
manifest=manifest.tsv
: >"$manifest"
n=0
# put SIZE STATUS /folder/name [LISTED-NAME]: writes SIZE random bytes there
# and records what the listing must show (LISTED-NAME when it differs).
put() {
  local size=$1 status=$2 path=$3 listed=${4:-$3}
  n=$((n + 1))
  head -c "$size" /dev/urandom >"src/$n"
  mcopy -m -i "$img" "src/$n" "::$path"
  printf '%s\t%s\t%s\n' "$status" "$listed" "$work/src/$n" >>"$manifest"
}

mmd -i "$img" ::/Fotos ::/Fotos/Férias ::/Fotos/Férias/Sub ::/Fotos/Férias/Sub/Mais\ fundo ::/Docs ::/Vazia
put 100 active /README.TXT
put 700 active /leia.txt /LEIA.TXT                       # 8.3 name stored upper-case with a case flag
put 70000 active "/Relatório de vendas 2024.pdf"
put 512 active /Fotos/Férias/IMG_0001.JPG                 # exactly one cluster
put 1 active "/Fotos/Férias/Praia à tarde.jpeg"
put 1048593 active "/Fotos/Férias/Sub/Mais fundo/vídeo grande.mp4"
put 3000 active "/Docs/Ação Çedilha ñ.txt"
put 5000 active "/Docs/nome.com.muitos.pontos.tar.GZ"
put 200 active /Docs/abcdefghijklQRx.txt "/Docs/abcdefghijkl😀x.txt"
put 300 active /Docs/smile-WV.txt "/Docs/smile-🎉.txt"
touch src/empty
mcopy -i "$img" src/empty ::/Docs/vazio.txt
# Dated file: the entry's modified text is the stored local time.
head -c 10 /dev/urandom >src/dated
touch -d '2023-05-14 10:22:06' src/dated
mcopy -m -i "$img" src/dated ::/Docs/DATED.BIN
printf '%s\t%s\t%s\n' active /Docs/DATED.BIN "$work/src/dated" >>"$manifest"
# Deleted last, so that no later file takes their directory slots; mtools
# never hands freed clusters out again, so their bytes stay in place.
put 9000 deleted "/Docs/apagado com nome longo.pdf"
put 2500 deleted /Docs/GONE.BIN /Docs/_ONE.BIN
mdel -i "$img" "::/Docs/apagado com nome longo.pdf" ::/Docs/GONE.BIN

# mtools cannot write characters outside the BMP: put the emoji into the
# long-name entries afterwards. "Q" is the 13th unit (last of the first
# piece) and "R" the first of the second, so that surrogate pair straddles
# two entries; "WV" lies inside one piece.
python3 - "$img" <<'EOF'
import sys
img = open(sys.argv[1], "r+b")
data = bytearray(img.read())
def patch(old, new):
    at = data.find(old)
    assert at >= 0 and data.find(old, at + 1) < 0, old
    data[at:at + len(new)] = new
patch(b"l\x00Q\x00", b"l\x00\x3d\xd8")
patch(b"R\x00x\x00.\x00t\x00x\x00", b"\x00\xde")
patch(b"W\x00V\x00", b"\x3c\xd8\x89\xdf")
img.seek(0)
img.write(data)
EOF
fsck.fat -n "$img" >fsck.txt 2>&1 || { cat fsck.txt; echo "FAIL: fsck.fat finds the image damaged"; exit 1; }

mkdir dump
"$list" --dump dump "$img" >listing.jsonl
python3 "$compare" expect listing.jsonl dump "$manifest"

python3 - listing.jsonl <<'EOF'
import json, sys
es = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
by = {e["folder"] + "/" + e["name"]: e for e in es}
assert by["/Docs/DATED.BIN"]["modified"] == "2023-05-14 10:22:06", by["/Docs/DATED.BIN"]
assert by["/Docs/nome.com.muitos.pontos.tar.GZ"]["ext"] == "gz"
assert by["/Docs/_ONE.BIN"]["ext"] == "bin"
assert all(e["id"] == 0 and e["source_layer"] == "FAT32" and e["recovered_at"] is None for e in es)
assert all(e["modified"] is not None for e in es)
assert not any(e["name"] == "vazio.txt" for e in es), "a file of size 0 is not listed"
print("fields: ok")
EOF

fls -r -p "$img" >fls.txt
# Differences the rules explain: 8.3 names keep their stored case; a file of
# size 0 has no data and is left out.
python3 "$compare" fls listing.jsonl fls.txt --case-folded-short-names --allow-missing /Docs/vazio.txt
grep -q 'abcdefghijkl😀x.txt' fls.txt || { echo "FAIL: fls does not read the patched emoji name"; exit 1; }
echo "PASS"
