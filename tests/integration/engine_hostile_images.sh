#!/usr/bin/env bash
# Desktop scan jobs on crafted images (tests/fixtures/make_hostile_images.py)
# stay bounded: each ends "done" within its time limit and under 200 MiB of
# peak memory, keeps the entries a sound reading of the volume gives (one
# listing per volume, one per folder cluster, cross-linked chains cut), and
# saves a scan whose size follows the entries kept. A stop during the listing
# of a slow volume ends the job within a fraction of a second.
set -euo pipefail
: "${QUARNO_SOURCE_DIR:?}" "${QUARNO_BUILD_DIR:?}"
tool=$QUARNO_BUILD_DIR/tests/tools/engine_scan/quarno_engine_scan
[[ -x /usr/bin/time ]] || { echo "SKIP: GNU time is not installed"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
/usr/bin/python3 "$QUARNO_SOURCE_DIR/tests/fixtures/make_hostile_images.py" "$tmp" --scale test >/dev/null
export QUARNO_SCAN_SUMMARY=1

# case  entries  max_seconds  max_saved_bytes_per_entry
cases=(
  "fat_overlap_dirs     3000  5  300"
  "gpt_shared_fat       360   5  300"
  "fat_deep_names       300   5  4400"
  "fat_shared_chain     256   5  300"
  "fat_scattered_chain  128   5  1000"
  "ntfs_many_runs       2048  20 16000"
  "ntfs_deep_paths      2000  5  4400"
)
for row in "${cases[@]}"; do
  read -r name want secs per_entry <<<"$row"
  export APPDATA=$tmp/app-$name
  ( ulimit -v $((2 * 1024 * 1024)); exec /usr/bin/time -f '%e %M' -o "$tmp/time" \
      timeout $((secs * 4)) "$tool" "$tmp/$name.img" >"$tmp/out.json" ) || fail "$name: the scan did not end"
  read -r took kib < <(tail -1 "$tmp/time")
  got=$(/usr/bin/python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(j["status"], j["fs_count"])' "$tmp/out.json")
  [[ $got == "done $want" ]] || fail "$name: status and entries '$got', expected 'done $want'"
  awk -v t="$took" -v m="$secs" 'BEGIN { exit !(t <= m) }' || fail "$name: took ${took}s (limit ${secs}s)"
  ((kib < 200 * 1024)) || fail "$name: peak memory $((kib / 1024)) MiB"
  saved=$(find "$APPDATA" -name 'scan_*.json' -printf '%s\n')
  ((saved <= want * per_entry + 4096)) || fail "$name: saved scan of $saved bytes for $want entries"
  echo "ok: $name ${took}s $((kib / 1024)) MiB $saved bytes"
done

# Folder texts are cut, never lost: the deepest files still show where the
# path begins, and the cut is marked.
APPDATA=$tmp/app-deep QUARNO_SCAN_SUMMARY=0 "$tool" --no-carving "$tmp/fat_deep_names.img" >"$tmp/deep.json"
/usr/bin/python3 - "$tmp/deep.json" <<'PY' || fail "fat_deep_names: folder texts"
import json, sys
entries = json.load(open(sys.argv[1]))["entries"]
assert all(len(e["folder"].encode()) <= 4096 for e in entries)
cut = {e["folder"] for e in entries if e["folder"].endswith("/\u2026")}
assert len(cut) == 1, len(cut)
folder = cut.pop()
assert folder.startswith("/n0000xxx"), folder[:40]
assert sum(1 for e in entries if e["folder"] == folder) > 200
PY

# A stop while a slow volume is listed: 16 M-cluster chains within the source,
# so that the first file's own chain takes a while to follow.
/usr/bin/python3 - "$tmp/slow.img" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[0] and __import__("os").environ["QUARNO_SOURCE_DIR"] + "/tests/fixtures")
from make_hostile_images import FatVolume, short_entry, END_OF_CHAIN
n = 1 << 21
v = FatVolume(512, n + 4, 2)
v.set_next(2, END_OF_CHAIN)
for c in range(3, n + 2):
    v.set_next(c, c + 2 if c + 2 < n + 2 else END_OF_CHAIN)
v.put(2, 0, short_entry(b"SLOW    BIN", 0x20, 3, 0xFFFFFFFF))
img = v.image()
with open(sys.argv[1], "wb") as f:
    f.write(img)
    f.truncate(len(img) + n * 512)  # sparse: the data area is never read
PY
APPDATA=$tmp/app-slow "$tool" --control "phase=Camada 1: Metadados (FAT32 / NTFS);mark=stop;stop" \
  "$tmp/slow.img" >"$tmp/slow.json"
/usr/bin/python3 - "$tmp/slow.json" <<'PY' || fail "slow volume: the stop was not honoured in time"
import json, sys
j = json.load(open(sys.argv[1]))
assert j["status"] == "cancelled", j["status"]
late = j["seconds"] * 1000 - j["marks"]["stop"]["ms"]
assert late < 1000, late  # 200 ms when idle; margin for a loaded machine
PY
echo "ok: hostile images"
