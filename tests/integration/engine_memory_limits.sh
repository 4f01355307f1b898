#!/usr/bin/env bash
# A desktop scan job held to less memory than its image's entries need: an
# image packed with exFAT entry sets (tests/fixtures/make_dense_exfat.py,
# 1.4 M loose files in 128 MiB) scanned under a process data limit
# (prlimit --data), on one core so that the threads' own memory is the same
# on every machine.
#  - ceiling: the entries stop while the limit still leaves room; the job ends
#    "done" over the whole image, keeps a prefix and says how many files it
#    left out, in its phase and in its saved scan;
#  - out of memory: with that stop lifted (--entry-ceiling), memory runs out
#    mid-scan; the job still ends "done" with the entries it had, says that its
#    list is incomplete, keeps the bytes it reached, and saves all of it.
# Neither is killed or crashes.
set -euo pipefail
: "${QUARNO_SOURCE_DIR:?}" "${QUARNO_BUILD_DIR:?}"
tool=$QUARNO_BUILD_DIR/tests/tools/engine_scan/quarno_engine_scan
for t in prlimit taskset python3; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 0; }
done
# A sanitizer's shadow memory alone is past any limit worth testing.
if grep -qE '^QUARNO_SANITIZE:STRING=.+' "$QUARNO_BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  echo "SKIP: memory limits are not measured in a sanitizer build"; exit 0
fi
[[ -x $tool ]] || { echo "FAIL: $tool was not built"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export QUARNO_SCAN_SUMMARY=1 PYTHONDONTWRITEBYTECODE=1
sets=$(/usr/bin/python3 "$QUARNO_SOURCE_DIR/tests/fixtures/make_dense_exfat.py" "$tmp/dense.img" 128)
cpu=$(/usr/bin/python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
limit=$((320 << 20))

# case  extra arguments
cases=(
  "ceiling"
  "out_of_memory --entry-ceiling 100000000000"
)
for row in "${cases[@]}"; do
  read -r name extra <<<"$row"
  export APPDATA=$tmp/app-$name
  # shellcheck disable=SC2086
  timeout 600 prlimit --data=$limit taskset -c "$cpu" "$tool" $extra "$tmp/dense.img" >"$tmp/$name.json" \
    2>"$tmp/$name.err" || { cat "$tmp/$name.err" >&2; fail "$name: the scan did not end cleanly ($?)"; }
  saved=$(find "$APPDATA" -name 'scan_*.json')
  [[ -n $saved ]] || fail "$name: nothing was saved"
  /usr/bin/python3 - "$name" "$tmp/$name.json" "$saved" "$tmp/$name.err" "$sets" <<'PY' || fail "$name: see above"
import json, sys
name, job_path, saved_path, err_path, sets = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
job = json.load(open(job_path))
saved = json.load(open(saved_path))
err = open(err_path).read()
listed = job["fs_count"]
print("%s: %d of %d listed, %d of %d bytes, phase %r" % (name, listed, sets, job["scanned_bytes"],
                                                        job["total_bytes"], job["message"]))
assert job["status"] == "done", job["status"]
assert 0 < listed < sets, listed
if name == "ceiling":
    note = "%d arquivos não listados: memória insuficiente" % (sets - listed)
    assert job["scanned_bytes"] == job["total_bytes"], "the ceiling keeps the scan going to the end"
    assert "out of memory" not in err, err
else:
    note = "lista incompleta: memória insuficiente"
    assert job["scanned_bytes"] < job["total_bytes"], "the scan ended early and says where"
    assert "out of memory: the scan ends with the entries found so far" in err, err
assert job["message"] == "Concluído — " + note, job["message"]
assert job["incomplete_note"] == note, job["incomplete_note"]
meta = saved["meta"]
assert meta["incomplete"] == note, meta.get("incomplete")
assert meta["fs_count"] == listed and len(saved["entries"]) == listed, (meta["fs_count"], len(saved["entries"]))
assert meta["scanned_bytes"] == job["scanned_bytes"], meta["scanned_bytes"]
PY
done
echo "ok: memory limits"
