#!/usr/bin/env bash
# A desktop scan job of a real GPT disk made by sgdisk: a FAT32 volume at
# 1 MiB (mkfs.fat + mtools) and an NTFS volume at 128 MiB (mkntfs + ntfscp).
# The job must end "done" with every file of both volumes listed once from
# their own metadata, numbered 1..n, at offsets (and runs) that give back the
# exact bytes written; the numbered PDF renamed from its title; the NTFS
# files still "active" at their places after the raw pass met the NTFS boot
# sector at 128 MiB; the scan saved in the history in compact form. A second
# scan with a selection and system files left out keeps only what was asked.
set -euo pipefail
scan=${QUARNO_BUILD_DIR:?}/tests/tools/engine_scan/quarno_engine_scan
check=${QUARNO_SOURCE_DIR:?}/tests/tools/engine_scan
for tool in mkfs.fat mcopy mmd mkntfs ntfscp sgdisk convert-im6.q16 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
[ -x "$scan" ] || { echo "FAIL: $scan was not built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PYTHONDONTWRITEBYTECODE=1 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 APPDATA=$work/appdata
mkdir src

# Real files.
convert-im6.q16 -size 320x240 gradient:red-blue -quality 90 src/foto.jpg
convert-im6.q16 -size 200x150 plasma:fractal -seed 7 src/praia.png
convert-im6.q16 -size 640x480 gradient:green-yellow -quality 85 src/ntfs_foto.jpg
convert-im6.q16 -size 300x300 gradient:white-black src/ntfs_imagem.png
printf '%%PDF-1.4\n1 0 obj\n<< /Title (Relatorio Trimestral) /Author (Q) >>\nendobj\ntrailer\n<< /Info 1 0 R >>\n%%%%EOF\n' >src/00012.pdf
seq 1 4000 >src/notas.txt
head -c 9000 /dev/urandom >src/SETUP.EXE
seq 1 3000 | sed 's/^/linha /' >src/ntfs_leia.txt

MiB=1048576
sgdisk_quiet() { sgdisk "$@" >/dev/null; }
truncate -s $((200 * MiB)) disk.img
sgdisk_quiet -n 1:2048:+64M -t 1:0700 -n 2:262144:+64M -t 2:0700 disk.img

mkfs.fat -C -F 32 -h 2048 --invariant fat.img $((64 * 1024)) >/dev/null
mmd -i fat.img ::/Fotos
mcopy -i fat.img src/foto.jpg "::/Fotos/Foto Férias.jpg"
mcopy -i fat.img src/praia.png "::/Fotos/Praia Azul.png"
mcopy -i fat.img src/00012.pdf ::/00012.pdf
mcopy -i fat.img src/notas.txt "::/Notas do dia.txt"
mcopy -i fat.img src/SETUP.EXE ::/SETUP.EXE

truncate -s $((64 * MiB)) ntfs.img
mkntfs -F -Q -q -p 262144 ntfs.img >/dev/null 2>&1
for f in ntfs_foto.jpg ntfs_imagem.png ntfs_leia.txt; do ntfscp -q ntfs.img "src/$f" "/$f" 2>/dev/null; done

dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc status=none
dd if=ntfs.img of=disk.img bs=1M seek=128 conv=notrunc status=none

"$scan" disk.img >all.json
"$scan" --ignore-sys --exts png,jpg disk.img >some.json

python3 - "$check" disk.img all.json some.json "$APPDATA" src <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, entry_bytes, check_common, check_saved, expect, fail
image, all_job, some_job, appdata, src = sys.argv[2], load(sys.argv[3]), load(sys.argv[4]), sys.argv[5], sys.argv[6]

for job in (all_job, some_job):
    expect(job["status"] == "done", "status " + job["status"])
    check_common(job)
    check_saved(job, appdata)
    expect(job["total_bytes"] == 200 << 20, "total_bytes")
    expect(job["has_source"], "no source kept")

expected = {  # (layer, folder, name) -> source file
    ("FAT32", "/Fotos", "Foto Férias.jpg"): "foto.jpg",
    ("FAT32", "/Fotos", "Praia Azul.png"): "praia.png",
    ("FAT32", "/", "Relatorio_Trimestral_00012.pdf"): "00012.pdf",
    ("FAT32", "/", "Notas do dia.txt"): "notas.txt",
    ("FAT32", "/", "SETUP.EXE"): "SETUP.EXE",
    ("NTFS", "/", "ntfs_foto.jpg"): "ntfs_foto.jpg",
    ("NTFS", "/", "ntfs_imagem.png"): "ntfs_imagem.png",
    ("NTFS", "/", "ntfs_leia.txt"): "ntfs_leia.txt",
}
listed = {}
for e in all_job["entries"]:
    key = (e["source_layer"], e["folder"], e["name"])
    expect(key not in listed, "listed twice: %s" % (key,))
    listed[key] = e
missing = set(expected) - set(listed)
expect(not missing, "not listed: %s; listed: %s" % (missing, sorted(listed)))
extra = [k for k in listed if k not in expected]
expect(not extra, "unexpected entries: %s" % extra)
for key, name in expected.items():
    e = listed[key]
    want = open(os.path.join(src, name), "rb").read()
    expect(e["size"] == len(want), "%s: size %d, written %d" % (name, e["size"], len(want)))
    expect(entry_bytes(image, e) == want, "%s: bytes differ from what was written" % name)
    expect(e["status"] == "active", "%s: status %s" % (name, e["status"]))
    expect(e["ext"] == key[2].rsplit(".", 1)[1].lower(), "%s: ext %s" % (name, e["ext"]))
    if e["source_layer"] == "NTFS":
        expect(e["offset"] >= 128 << 20, "%s: offset %#x outside the NTFS partition" % (name, e["offset"]))
    else:
        expect(1 << 20 <= e["offset"] < 65 << 20, "%s: offset %#x outside the FAT32 partition" % (name, e["offset"]))
# The metadata layer comes first: FAT32 (first partition), then NTFS.
layers = [e["source_layer"] for e in all_job["entries"]]
expect(layers == sorted(layers, key=["FAT32", "NTFS"].index), "layer order %s" % layers)
expect(all_job["exts_label"] == "todas", "label " + all_job["exts_label"])

expect(some_job["exts_label"] == "jpg, png", "label " + some_job["exts_label"])
names = sorted(e["name"] for e in some_job["entries"])
expect(names == ["Foto Férias.jpg", "Praia Azul.png", "ntfs_foto.jpg", "ntfs_imagem.png"], "selected scan lists %s" % names)
print("ok: %d entries, both scans saved" % len(all_job["entries"]))
PY
