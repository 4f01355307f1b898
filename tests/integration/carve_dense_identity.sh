#!/usr/bin/env bash
# Carving media packed full of files (copies of real files of every kind, most
# directly after the previous one, truncated copies among them, two unreadable
# sectors inside large files): measuring hits ahead on worker threads gives
# exactly what measuring each hit when its turn comes gives
# (QUARNO_CARVE_THREADS=0): the same report.csv, the same files with the same
# bytes, the same summary and the same warnings, under every option that
# changes what is carved. And every carved file holds exactly the image's
# bytes at its reported offset and length, zeros over the unreadable sectors,
# whichever way its bytes were copied.
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh"
source "$(dirname "$0")/lib/shim.sh"

img="$tmp/d.img"
"$py" "$fixtures/make_carve_image.py" --out "$img" --size 40M --dense --files 14 --seed 3 --corpus "$corpus"
# One bad sector late in the largest file (past the chunk its first sector
# lies in) and one early in the second largest.
bad=$("$py" - "$img.json" <<'EOF2'
import json, sys
files = sorted(json.load(open(sys.argv[1]))["files"], key=lambda f: -f["length"])
a, b = files[0], files[1]
x = (a["offset"] + a["length"] * 9 // 10) // 512 * 512
y = (b["offset"] + 4096) // 512 * 512
print(f"{x}-{x + 512},{y}-{y + 512}")
EOF2
)

# run NAME THREADS [options...]: one run under the shim, its outputs kept.
run() {
  local name=$1 threads=$2; shift 2
  local out="$tmp/$name"
  env LD_PRELOAD="$SHIM" QUARNO_TEST_EIO="$bad" QUARNO_LOG=warn QUARNO_CARVE_THREADS="$threads" \
    "$QUARNO_BIN" -i "$img" -o "$out" "$@" >"$out.txt" 2>"$out.err" || { cat "$out.err" >&2; fail "$name failed"; }
}
# What must match: the report, every file's path and bytes, the summary
# without its timings, and the warnings (their order between the reader and
# the carving thread is the scheduler's).
fingerprint() {
  local out="$tmp/$1"
  cat "$out/report.csv"
  (cd "$out" && find . -type f ! -name report.csv | sort | xargs -r sha256sum)
  grep -v -e 'Tempo' -e 'Taxa' "$out.txt" | sed "s|$out|OUT|g"
  grep -o 'setor ilegível.*' "$out.err" | sort
}

i=0
for opts in "" "--no-partial" "--dry-run" "--start-offset 1000000" "--max-file-size-mb 2" "--types zip,docx,mp3,txt"; do
  i=$((i + 1))
  # shellcheck disable=SC2086  # the options are words
  run "seq$i" 0 $opts
  # shellcheck disable=SC2086
  run "par$i" 4 $opts
  diff <(fingerprint "seq$i") <(fingerprint "par$i") >"$tmp/diff$i" || { head -20 "$tmp/diff$i"; fail "options '$opts': the outputs differ"; }
  [[ $(wc -l <"$tmp/seq$i/report.csv") -gt 20 ]] || fail "options '$opts': too few files carved to tell anything"
done
grep -q 'setor ilegível' "$tmp/seq1.err" || fail "the unreadable sectors were never met"

"$py" - "$img" "$tmp/par1" "$bad" <<'EOF2' || fail "a carved file differs from the image's bytes"
import csv, sys
image = bytearray(open(sys.argv[1], "rb").read())
for r in sys.argv[3].split(","):
    a, b = map(int, r.split("-"))
    image[a:b] = bytes(b - a)
rows = list(csv.DictReader(open(f"{sys.argv[2]}/report.csv")))
bad = [r["arquivo"] for r in rows
       if open(f"{sys.argv[2]}/{r['arquivo']}", "rb").read()
       != image[int(r["offset"]):int(r["offset"]) + int(r["tamanho"])]]
if bad:
    sys.exit(f"{len(bad)} of {len(rows)} differ, first {bad[0]}")
EOF2
echo "carve dense identity: ok"
