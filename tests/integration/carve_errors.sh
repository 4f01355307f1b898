#!/usr/bin/env bash
# Failures of the carving run through the real binary: exact messages on
# standard error, status 1, no summary, the rows written before the failure
# kept, and the source image untouched.
#   - the output folder cannot be created (a regular file stands in its path);
#   - a kind folder's path is a regular file;
#   - a carved file's path is a folder;
#   - report.csv is a folder.
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh"

# A PNG first, then a JPEG: the JPEG's failures come after one good row.
"$py" "$fixtures/make_carve_image.py" --out "$tmp/x.img" --size 1M --corpus "$corpus" \
  --put 0:png_small --put 0x8000:jpg_small
image_sum=$(sha256sum <"$tmp/x.img")
png_row='1,png,0,0x0,163,ok,png/recovered_00000001_0x0000000000.png'
header='id,tipo,offset,offset_hex,tamanho,status,arquivo'

# fails LABEL OUTDIR EXPECTED_STDERR: the run must end with status 1, print
# exactly EXPECTED_STDERR on standard error (besides the progress bar's
# lines, drawn before the run starts) and no summary.
fails() {
  local label=$1 out=$2 want=$3
  local rc=0
  "$QUARNO_BIN" -i "$tmp/x.img" -o "$out" >"$tmp/$label.out" 2>"$tmp/$label.err" || rc=$?
  [[ $(sha256sum <"$tmp/x.img") == "$image_sum" ]] || fail "$label: the source image was modified"
  ((rc == 1)) || fail "$label: status $rc, expected 1"
  diff <(printf '%s' "$want") <(grep -Ev '^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] \[' "$tmp/$label.err") ||
    fail "$label: unexpected standard error"
  if grep -q "RESUMO" "$tmp/$label.out"; then fail "$label: a summary was printed"; fi
  grep -q "^ Saída: $out\$" "$tmp/$label.out" || fail "$label: no banner before the run"
}

touch "$tmp/plain-file"
fails no-dir "$tmp/plain-file/out" $'Error: Falha ao criar o diretório de destino dos arquivos recuperados\n\nCaused by:\n    Not a directory (os error 20)\n'

mkdir "$tmp/kind-file" && touch "$tmp/kind-file/jpg"
fails kind-file "$tmp/kind-file" $'Error: Not a directory (os error 20)\n'
diff <(printf '%s\n' "$header" "$png_row") "$tmp/kind-file/report.csv" || fail "kind-file: rows before the failure"
[[ $(stat -c %s "$tmp/kind-file/jpg") == 0 ]] || fail "kind-file: the blocking file was touched"

mkdir -p "$tmp/file-dir/jpg/recovered_00000002_0x0000008000.jpg"
fails file-dir "$tmp/file-dir" $'Error: criando recovered_00000002_0x0000008000.jpg\n\nCaused by:\n    Is a directory (os error 21)\n'
diff <(printf '%s\n' "$header" "$png_row") "$tmp/file-dir/report.csv" || fail "file-dir: rows before the failure"
cmp "$tmp/file-dir/png/recovered_00000001_0x0000000000.png" "$("$py" -c 'import json,sys
print(json.load(open(sys.argv[1]))["files"][0]["reference"])' "$tmp/x.img.json")" || fail "file-dir: the PNG written first"

mkdir -p "$tmp/report-dir/report.csv"
fails report-dir "$tmp/report-dir" $'Error: Is a directory (os error 21)\n'
[[ -z $(find "$tmp/report-dir" -mindepth 1 -not -path "$tmp/report-dir/report.csv") ]] ||
  fail "report-dir: files were carved although the report could not be created"
# A full disk part way: files are written beside the carving, yet the report
# lists, in order, only the files written whole before the first that could
# not be, and the run fails with that file's error, as one carving alone does.
"$py" "$fixtures/make_carve_image.py" --out "$tmp/full.img" --size 1M --corpus "$corpus" \
  --put 0:png_small --put 0x1000:jpg_small --put 0x2000:png_medium --put 0x20000:png_small --put 0x21000:jpg_small
full_run() {  # LABEL [ENV...]: the limit caps every file the run writes at 8 KiB
  local label=$1; shift
  local rc=0
  (trap '' XFSZ; ulimit -f 8; env "$@" "$QUARNO_BIN" -i "$tmp/full.img" -o "$tmp/$label" >"$tmp/$label.out" 2>"$tmp/$label.err") || rc=$?
  ((rc == 1)) || fail "$label: status $rc, expected 1"
}
full_run full-seq QUARNO_CARVE_THREADS=0
full_run full-par QUARNO_CARVE_THREADS=3
for label in full-seq full-par; do
  grep -q 'File too large' "$tmp/$label.err" || fail "$label: not the full disk's error: $(cat "$tmp/$label.err")"
  diff <(printf '%s\n' "$header" "$png_row" '2,jpg,4096,0x1000,879,ok,jpg/recovered_00000002_0x0000001000.jpg') \
    "$tmp/$label/report.csv" || fail "$label: rows before the failure"
  cmp "$tmp/$label/jpg/recovered_00000002_0x0000001000.jpg" <(head -c $((0x1000 + 879)) "$tmp/full.img" | tail -c 879) ||
    fail "$label: the JPEG written before the failure"
done
diff "$tmp/full-seq.err" "$tmp/full-par.err" || fail "the full disk's error differs with writers beside the carving"
echo "carve errors: ok"
