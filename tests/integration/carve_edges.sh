#!/usr/bin/env bash
# Broken and awkward files through the real binary, each case on a small image
# with zeros after the file (so that where the carver stops is a fact of the
# file's own layout):
#   a JPEG cut 300 bytes in (not carved) and 600 bytes in (partial, up to the
#   end of the segment that straddles the cut); a two-revision PDF (ends after
#   the second %%EOF); a ZIP with a comment; DOCX and XLSX told apart from ZIP
#   and dropped when only zip is wanted; MP3 with two frames (not carved) and
#   three (complete); MP4 without its movie box (partial); RAR 5 with a bad
#   header type after two good blocks (partial, and the PNG stored after it is
#   found on its own); a PNG inside a complete JPEG or RAR (not carved again);
#   prose shorter than the text test's 509 bytes (not carved); --no-partial;
#   --types; a PNG past the file-size cap (partial of exactly the cap); an
#   archive cut short under a large cap (measured without holding it); files
#   around the reader's 0x3F0000 chunk stride (each found once).
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh"
check() { "$py" "$fixtures/check_carve_output.py" --out "$out" --stdout "$out.txt" "$@" || fail "run $n: output check failed"; }
image() { "$py" "$fixtures/make_carve_image.py" --corpus "$corpus" "$@"; }

# --- broken and nested files --------------------------------------------------
image --out "$tmp/e.img" --size 1M \
  --put 0x00000:jpg_cut300 --put 0x10000:jpg_cut600 --put 0x20000:pdf_two_revisions \
  --put 0x30000:zip_comment --put 0x40000:docx_minimal --put 0x50000:xlsx_minimal \
  --put 0x60000:mp3_two_frames --put 0x70000:mp3_three_frames --put 0x80000:mp4_no_moov \
  --put 0x90000:rar5_bad_type --put 0xA0000:jpg_with_png --put 0xC0000:rar5_with_png \
  --put 0xD0000:txt_short --put 0xE0000:xml_catalog \
  --noise 0x2F000:0x1000 --noise 0x3F000:0x1000 --noise 0xE1000:0x1F000
m="$tmp/e.img.json"

# The facts the expectations rest on, stated once: 600 falls inside a marker
# segment that ends at 609; the MP4 stops where its movie box would begin.
"$py" - "$m" <<'EOF' || fail "fixture layout is not what the cases assume"
import json, sys
f = {x["name"]: x for x in json.load(open(sys.argv[1]))["files"]}
assert f["jpg_cut600"]["expect"] == {"status": "parcial", "length": 609}, f["jpg_cut600"]
assert f["jpg_cut300"]["expect"] is None and f["mp3_two_frames"]["expect"] is None
assert f["mp4_no_moov"]["expect"] == {"status": "parcial", "length": f["mp4_no_moov"]["length"]}
assert f["rar5_bad_type"]["expect"]["length"] < f["rar5_bad_type"]["inner"][0]["at"]
EOF

carve "$tmp/e.img"
check --manifest "$m"
# Spot-check the rows that the cases are about, as literal text.
grep -qx '1,jpg,65536,0x10000,609,parcial,jpg/recovered_00000001_0x0000010000_partial.jpg' "$out/report.csv" ||
  fail "the JPEG cut at 600 bytes is not partial at 609"
cmp -n 600 "$out/jpg/recovered_00000001_0x0000010000_partial.jpg" "$("$py" -c 'import json,sys
print(next(f["reference"] for f in json.load(open(sys.argv[1]))["files"] if f["name"] == "jpg_cut600"))' "$m")" ||
  fail "partial JPEG bytes"
grep -q ',docx,262144,0x40000,.*,ok,docx/recovered_0000000[0-9]_0x0000040000.docx$' "$out/report.csv" || fail "docx row"
grep -q ',xlsx,327680,0x50000,.*,ok,xlsx/recovered_0000000[0-9]_0x0000050000.xlsx$' "$out/report.csv" || fail "xlsx row"
grep -q ',mp4,524288,0x80000,6398,parcial,mp4/recovered_0000000[0-9]_0x0000080000_partial.mp4$' "$out/report.csv" ||
  fail "mp4 without moov"

carve "$tmp/e.img" --no-partial
check --manifest "$m" --no-partial
if grep -q parcial "$out/report.csv" || [ -n "$(find "$out" -name '*_partial.*')" ]; then
  fail "--no-partial still wrote or reported a partial file"
fi

# Only zip wanted: the DOCX and XLSX archives are dropped, the plain ZIP kept.
carve "$tmp/e.img" -t zip
check --manifest "$m" --kinds zip
[[ $(tail -n +2 "$out/report.csv" | wc -l) == 1 ]] || fail "-t zip kept more than the plain zip"

# Both document kinds (two --types options), the plain ZIP dropped.
carve "$tmp/e.img" --types docx -t XLSX
check --manifest "$m" --kinds docx,xlsx

# Only png wanted: the PNGs inside the JPEG and both RAR archives are found
# now that their containers are not carved.
carve "$tmp/e.img" -t png
check --manifest "$m" --kinds png
[[ $(tail -n +2 "$out/report.csv" | wc -l) == 3 ]] || fail "-t png should find the three nested PNGs"

# --- the size cap ------------------------------------------------------------
image --out "$tmp/c.img" --size 2M --put 0:png_noise --put 0x140000:jpg_small
for mb in 1 0; do  # 0 counts as 1 MiB
  carve "$tmp/c.img" --max-file-size-mb "$mb"
  check --manifest "$tmp/c.img.json" --override png_noise:parcial:1048576
  [[ $(stat -c %s "$out/png/recovered_00000001_0x0000000000_partial.png") == 1048576 ]] ||
    fail "capped PNG is not exactly 1 MiB (--max-file-size-mb $mb)"
done
carve "$tmp/c.img" --max-file-size-mb 2
check --manifest "$tmp/c.img.json"

# An archive cut short under a 256 MiB cap: one partial file of exactly the
# cap, and the run never holds the cap's bytes in memory, whether the hit is
# measured ahead or when its turn comes (QUARNO_CARVE_THREADS=0).
zip=$(find "$corpus" -name zip_comment.zip | head -1)
head -c $(($(stat -c %s "$zip") / 2)) "$zip" >"$tmp/z.img"
truncate -s 300M "$tmp/z.img"
for threads in 0 ""; do
  n=$((n + 1)); out="$tmp/out$n"
  QUARNO_CARVE_THREADS=$threads /usr/bin/time -f '%M' -o "$tmp/z.kib" \
    "$QUARNO_BIN" -i "$tmp/z.img" -o "$out" --max-file-size-mb 256 >"$out.txt" 2>"$out.err" ||
    { cat "$out.err" >&2; fail "cut archive (threads '$threads') failed"; }
  [[ $(stat -c %s "$out/zip/recovered_00000001_0x0000000000_partial.zip") == $((256 << 20)) ]] ||
    fail "cut archive (threads '$threads'): not one partial file of exactly the cap"
  kib=$(tail -1 "$tmp/z.kib")
  ((kib < 160 * 1024)) || fail "cut archive (threads '$threads'): peak memory $((kib / 1024)) MiB"
  rm -rf "$out"
done

# --- chunk boundaries ----------------------------------------------------------
# Chunks of 4 MiB start every 0x3F0000 bytes, so each overlaps the next by
# 64 KiB: a JPEG across the first stride, a PNG in the overlap's last sector,
# prose whose text test reads past the examined range, an XML just past the
# second stride, an MP3 at the start of the last chunk.
image --out "$tmp/s.img" --size 12M \
  --put 0x3EFC00:jpg_medium --put 0x3FFE00:png_medium --put 0x7DFE00:txt_prose \
  --put 0x7E0800:xml_catalog --put 0xBD0000:mp3_sine --noise 0x410000:0x10000
carve "$tmp/s.img"
check --manifest "$tmp/s.img.json"
echo "carve edge cases: ok"
