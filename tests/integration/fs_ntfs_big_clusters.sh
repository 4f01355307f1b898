#!/usr/bin/env bash
# NTFS volumes whose cluster size is stored as a power of two in the boot
# sector (128 KiB and 2 MiB clusters, as mkntfs writes them), beside one of
# 64 KiB stored literally. Files are copied in with ntfscp (no mount needed);
# volume discovery must list each with its size, the runs must give back
# exactly the bytes written, and no other file may be listed. (The Sleuth Kit
# reads clusters up to 64 KiB only; it checks the file set of that volume.)
set -euo pipefail
source "$(dirname "$0")/lib/fs_common.sh"
list=${QUARNO_BUILD_DIR:?}/tests/tools/quarno_fs_list
need_tools mkntfs ntfscp fls python3
need_built "$list"

enter_work

head -c 100 /dev/urandom >tiny.bin
head -c 300000 /dev/urandom >"três clusters.bin"
head -c 3000001 /dev/urandom >grande.bin
status=0
for cluster in 65536 131072 2097152; do
  img=vol$cluster.img
  truncate -s 96M "$img"
  mkntfs -F -Q -q -c "$cluster" "$img" >/dev/null 2>&1
  for f in tiny.bin "três clusters.bin" grande.bin; do ntfscp -q "$img" "$f" "/$f" 2>/dev/null; done
  rm -rf dump && mkdir dump
  "$list" --dump dump "$img" >listing.jsonl
  if [ "$cluster" -le 65536 ]; then
    fls -r -p "$img" | grep -v '\$' | sed 's/^[^\t]*\t//' | sort >fls.txt
  else
    rm -f fls.txt
  fi
  python3 - "$cluster" listing.jsonl dump fls.txt <<'EOF' || status=1
import json, os, sys
cluster, listing, dump, fls = sys.argv[1:]
entries = [json.loads(l) for l in open(listing, encoding="utf-8") if l.strip()]
bad = 0
names = sorted(e["name"] for e in entries)
want = sorted(["tiny.bin", "três clusters.bin", "grande.bin"])
if names != want:
    print(f"FAIL ({cluster}): listed {names}"); bad += 1
if os.path.exists(fls) and sorted(l.rstrip("\n") for l in open(fls, encoding="utf-8")) != want:
    print(f"FAIL ({cluster}): fls lists something else"); bad += 1
for i, e in enumerate(entries):
    data = open(e["name"], "rb").read()
    if e["size"] != len(data) or e["folder"] != "/" or e["status"] != "active":
        print(f"FAIL ({cluster}): {e}"); bad += 1
    if open(os.path.join(dump, str(i)), "rb").read() != data:
        print(f"FAIL ({cluster}): {e['name']} does not read back through {e.get('runs')}"); bad += 1
    if e["name"] != "tiny.bin" and e["runs"][0][0] % int(cluster):
        print(f"FAIL ({cluster}): {e['name']} does not start on a cluster: {e['runs']}"); bad += 1
print(f"{cluster}-byte clusters: {len(entries)} files, {bad} problems")
sys.exit(1 if bad else 0)
EOF
done
exit $status
