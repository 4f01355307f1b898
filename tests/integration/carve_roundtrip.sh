#!/usr/bin/env bash
# Real files of every kind, laid into an image between zeros and noise (some
# back to back, some straddling the reader's chunk boundaries), come back out
# of the real binary byte-exact: right kind folder, exact name, exact
# report.csv row, summary counts per kind. A dry run reports the same rows and
# counts and writes nothing else; the demo image round-trips too. The image
# is never modified.
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh"

# carve LABEL IMAGE OUTDIR [options...], in place of the shared carve (which
# gives every run a fresh folder: here a second run reuses one): runs the
# binary, keeps its output in $tmp/LABEL.{out,err}, its status in $rc, and
# checks the image is untouched.
carve() {
  local label=$1 image=$2 out=$3; shift 3
  local before; before=$(sha256sum <"$image")
  set +e
  "$QUARNO_BIN" -i "$image" -o "$out" "$@" >"$tmp/$label.out" 2>"$tmp/$label.err"
  rc=$?
  set -e
  [[ $(sha256sum <"$image") == "$before" ]] || fail "$label: the source image was modified"
}
expect_ok() { ((rc == 0)) || { cat "$tmp/$1.err" >&2; fail "$1: status $rc"; }; }
check() { "$py" "$fixtures/check_carve_output.py" "$@" || fail "output check failed (${*: -1})"; }

# 17 corpus files and 22 variants (every kind at least three times, both RAR
# formats) in 40 MiB: ten reader chunks.
"$py" "$fixtures/make_carve_image.py" --out "$tmp/a.img" --size 40M --files 39 --seed 11 --corpus "$corpus"
m="$tmp/a.img.json"
"$py" - "$m" <<'EOF' || fail "the layout lacks a case it should hold"
import json, sys
m = json.load(open(sys.argv[1]))
files, stride = m["files"], 0x3F0000
kinds = {f["kind"] for f in files}
assert kinds >= {"jpg", "png", "pdf", "zip", "docx", "xlsx", "xml", "mp4", "mp3", "rar", "txt"}, kinds
ends = {f["offset"] + f["length"] for f in files}
assert any(-(-e // 512) * 512 == f["offset"] for e in ends for f in files), "no file follows another directly"
assert any(f["offset"] // stride != (f["offset"] + f["length"] - 1) // stride for f in files), "nothing straddles"
starts = {f["offset"] for f in files}
assert any(o + n in starts for o, n in m["noise"]), "no file right after noise"
assert any(-(-e // 512) * 512 == o for e in ends for o, _n in m["noise"]), "no noise right after a file"
EOF

carve run "$tmp/a.img" "$tmp/out"
expect_ok run
check --manifest "$m" --out "$tmp/out" --stdout "$tmp/run.out"
grep -qx " Relatório: $tmp/out/report.csv" "$tmp/run.out" || fail "no report line in the summary"
if grep -q "Setores ilegíveis" "$tmp/run.out"; then fail "a clean image reported unreadable sectors"; fi

# Dry run: the same rows and the same counts, and nothing but report.csv.
carve dry "$tmp/a.img" "$tmp/dry" --dry-run
expect_ok dry
check --manifest "$m" --out "$tmp/dry" --stdout "$tmp/dry.out" --dry-run
cmp "$tmp/out/report.csv" "$tmp/dry/report.csv" || fail "the dry run's report differs from the real run's"
diff <(sed -n '/Arquivos Recortados/,/Volume Recuperado/p' "$tmp/run.out") \
     <(sed -n '/Arquivos Recortados/,/Volume Recuperado/p' "$tmp/dry.out") || fail "dry-run summary differs"

# A second run into the same folder starts a fresh report and rewrites the files.
carve again "$tmp/a.img" "$tmp/out"
expect_ok again
check --manifest "$m" --out "$tmp/out"

# The demo image that the README's first command builds.
"$py" "$fixtures/make_carve_image.py" --demo "$tmp/demo.img" --corpus "$corpus"
carve demo "$tmp/demo.img" "$tmp/demo-out"
expect_ok demo
check --manifest "$tmp/demo.img.json" --out "$tmp/demo-out" --stdout "$tmp/demo.out"
echo "carve round trip: ok"
