#!/usr/bin/env bash
# Driving a desktop scan job from another thread, as the desktop mode does,
# on a 4 GiB sparse disk (sgdisk) holding a FAT32 volume at 1 MiB and an NTFS
# volume at 3 GiB:
#  - pause freezes the raw pass, resume continues it, stop ends the job
#    "cancelled" with the metadata layer's entries saved and no thread left;
#  - a stop while paused ends the job within a second;
#  - an uninterrupted scan ends "done" with progress that only grew;
#  - a source that cannot be opened ends "error" with the system's text;
#  - unreadable sectors (pread failing with EIO through a preloaded shim)
#    neither crash nor stop the scan.
set -euo pipefail
scan=${QUARNO_BUILD_DIR:?}/tests/tools/engine_scan/quarno_engine_scan
check=${QUARNO_SOURCE_DIR:?}/tests/tools/engine_scan
shim=$QUARNO_BUILD_DIR/tests/shim/quarno_test_shim.so
for tool in mkfs.fat mcopy mkntfs ntfscp sgdisk python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
[ -x "$scan" ] || { echo "FAIL: $scan was not built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PYTHONDONTWRITEBYTECODE=1 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 APPDATA=$work/appdata
MiB=1048576
GiB=$((1024 * MiB))
mkdir src
for i in 1 2 3; do head -c $((20000 * i)) /dev/urandom >"src/arquivo$i.bin"; done
seq 1 5000 >src/numeros.txt

truncate -s $((4 * GiB)) disk.img
sgdisk -n 1:2048:+64M -t 1:0700 -n 2:$((3 * GiB / 512)):+64M -t 2:0700 disk.img >/dev/null
mkfs.fat -C -F 32 -h 2048 --invariant fat.img $((64 * 1024)) >/dev/null
for f in src/*; do mcopy -i fat.img "$f" "::/$(basename "$f")"; done
truncate -s $((64 * MiB)) ntfs.img
mkntfs -F -Q -q -p $((3 * GiB / 512)) ntfs.img >/dev/null 2>&1
ntfscp -q ntfs.img src/numeros.txt /no_ntfs.txt 2>/dev/null
dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc status=none
dd if=ntfs.img of=disk.img bs=1M seek=3072 conv=notrunc status=none

echo "== pause, resume, stop"
"$scan" --control "phase=Escaneando disco...;bytes=200000000;pause;sleep=500;mark=p1;sleep=600;mark=p2;resume;bytes=1000000000;mark=r;stop" \
  disk.img >control.json
echo "== stop while paused"
"$scan" --control "phase=Escaneando disco...;bytes=100000000;pause;sleep=300;mark=s;stop" disk.img >paused.json
echo "== whole scan"
"$scan" disk.img >whole.json
echo "== missing source"
"$scan" "$work/nao existe.img" >missing.json
python3 - "$check" "$APPDATA" "$work" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, check_common, check_saved, expect
appdata, work = sys.argv[2], sys.argv[3]

job = load("control.json")
check_common(job)
check_saved(job, appdata)
m = job["marks"]
expect(m["p1"]["status"] == "paused" and m["p2"]["status"] == "paused", "not paused: %s" % m)
expect(m["p1"]["scanned_bytes"] == m["p2"]["scanned_bytes"], "scanned while paused: %s" % m)
expect(m["r"]["scanned_bytes"] > m["p2"]["scanned_bytes"], "resume did not continue: %s" % m)
expect(job["status"] == "cancelled" and job["message"] == "Cancelado", "end %s %s" % (job["status"], job["message"]))
expect(job["scanned_bytes"] < job["total_bytes"], "a stopped scan covered everything")
expect(job["eta_secs"] == 0, "eta %s" % job["eta_secs"])
expect(len(job["entries"]) == 5, "layer 1 lists %d entries" % len(job["entries"]))
expect(job["threads_left"] == 0, "threads left: %s" % job["threads_left"])

job = load("paused.json")
check_common(job)
expect(job["status"] == "cancelled", "status " + job["status"])
stop_to_end = job["seconds"] * 1000 - job["marks"]["s"]["ms"]
expect(stop_to_end < 1000, "a stop while paused took %d ms" % stop_to_end)

job = load("whole.json")
check_common(job)
check_saved(job, appdata)
expect(job["status"] == "done", "status " + job["status"])
names = sorted(e["name"] for e in job["entries"])
expect(names == ["ARQUIVO1.BIN", "ARQUIVO2.BIN", "ARQUIVO3.BIN", "NUMEROS.TXT", "no_ntfs.txt"], "listed %s" % names)
expect(job["speed_mb_s"] > 0, "speed %s" % job["speed_mb_s"])

job = load("missing.json")
expected = "Erro ao abrir %s/nao existe.img: No such file or directory (os error 2) (discos físicos exigem sudo)" % work
expect(job["status"] == "error" and job["error"] == expected, "error %r" % job["error"])
expect(job["message"] == "Iniciando..." and job["entries"] == [] and job["threads_left"] == 0, "after a failed open: %s" % job)
print("ok: control, whole scan and failed open")
PY

echo "== unreadable sectors"
if [ ! -f "$shim" ]; then
  echo "FAIL: the shim was not built at $shim"; exit 1
fi
# Bad ranges inside a file's data (read by name suggestion and the raw
# pass), across a block boundary of the raw pass, and in the NTFS volume
# after its MFT.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
data=$(python3 -c 'import json; print(min(e["offset"] for e in json.load(open("whole.json"))["entries"] if e["source_layer"] == "FAT32"))')
bad="$((data + 4096))-$((data + 12288)),$((16711680 - 4096))-$((16711680 + 4096)),$((3 * GiB + 40 * MiB))-$((3 * GiB + 41 * MiB))"
QUARNO_LOG=warn QUARNO_TEST_EIO=$bad LD_PRELOAD=$shim "$scan" disk.img >bad.json 2>bad.err
grep -q "setor ilegível" bad.err || { echo "FAIL: no unreadable sector was met"; cat bad.err; exit 1; }
python3 - "$check" "$APPDATA" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from scan_check import load, check_common, check_saved, expect
job = load("bad.json")
check_common(job)
check_saved(job, sys.argv[2])
expect(job["status"] == "done", "status " + job["status"])
expect(len(job["entries"]) == 5, "entries %d" % len(job["entries"]))
print("ok: unreadable sectors read as zeros, scan done with %d entries" % len(job["entries"]))
PY
echo "all ok"
