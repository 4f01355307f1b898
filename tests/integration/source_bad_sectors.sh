#!/usr/bin/env bash
# Unreadable sectors met by the real binary: a preloaded shim makes pread fail
# with EIO over chosen byte ranges of the image. Bad sectors must come back as
# zeros, be counted in the summary and be warned one line per read.
set -euo pipefail

source "$(dirname "$0")/lib/shim.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img="$work/disk.img"
pdf="$work/doc.pdf"

# 8 MiB of 0x01 bytes (no signature and no text starts there) with a small PDF
# at 1 MiB. The PDF's body holds no end-of-file marker before its last line.
python3 - "$img" "$pdf" <<'PY'
import sys
img, pdf = sys.argv[1], sys.argv[2]
body = b"%PDF-1.4\n"
n = 1
while len(body) < 3000:
    body += b"%d 0 obj\n<< /Type /Page /Contents [ (line %d of the test document) ] >>\nendobj\n" % (n, n)
    n += 1
body += b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"
open(pdf, "wb").write(body)
data = bytearray(b"\x01" * (8 << 20))
data[0x100000:0x100000 + len(body)] = body
open(img, "wb").write(data)
PY
pdf_len=$(stat -c %s "$pdf")
carved_rel="pdf/recovered_00000001_0x0000100000.pdf"

fail() { echo "FAIL: $*"; exit 1; }

# run NAME EIO_RANGES [extra env...]: runs the binary into $work/NAME.
run() {
    local name=$1 ranges=$2
    shift 2
    local status=0
    env LD_PRELOAD="$SHIM" QUARNO_TEST_EIO="$ranges" "$@" \
        "$QUARNO_BIN" -i "$img" -o "$work/$name" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    [[ $status -eq 0 ]] || { cat "$work/$name.err"; fail "$name: exit status $status"; }
}

# The warning lines' offsets, in order of appearance.
warned() { grep -o 'setor ilegível em offset 0x[0-9a-f]*; preenchido com zeros' "$work/$1.err" | sed 's/.*offset \(0x[0-9a-f]*\);.*/\1/' || true; }

expect_carved() {  # NAME EXPECTED_FILE
    cmp "$work/$1/$carved_rel" "$2" || fail "$1: carved PDF differs from what was expected"
    grep -qx "1,pdf,1048576,0x100000,$pdf_len,ok,$carved_rel" "$work/$1/report.csv" || fail "$1: report row"
}

# 1. No bad sector: no summary line, no warning, the PDF comes back whole.
run clean "" QUARNO_LOG=warn
grep -q 'Setores ilegíveis' "$work/clean.out" && fail "clean: unreadable line shown"
[[ -z "$(warned clean)" ]] || fail "clean: warnings printed"
expect_carved clean "$pdf"

# 2. Four bad sectors outside the PDF and outside the chunks' shared 64 KiB:
#    each is read once, counted once and warned once with its own offset.
run four "0x200-0x201,0x3001ff-0x300200,0x500000-0x500200,0x7ffe00-0x800000" QUARNO_LOG=warn
grep -qx ' Setores ilegíveis (zerados): 4' "$work/four.out" || { cat "$work/four.out"; fail "four: count"; }
[[ "$(warned four | tr '\n' ' ')" == "0x200 0x300000 0x500000 0x7ffe00 " ]] ||
    fail "four: warned offsets were: $(warned four | tr '\n' ' ')"
# Each warning is a whole line of the logger on the source target.
[[ $(grep -c '^\[.*warning quarno::source\] setor ilegível em offset 0x[0-9a-f]*; preenchido com zeros$' "$work/four.err") -eq 4 ]] ||
    fail "four: warning lines are not of the expected form"
expect_carved four "$pdf"

# 3. A bad sector inside the PDF comes back as zeros in the carved file. It is
#    met twice, by the scan of its chunk and by the measuring of the file, and
#    each read counts and warns.
run inside "0x100400-0x100401" QUARNO_LOG=warn
python3 - "$pdf" "$work/expected.pdf" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[0x400:0x600] = bytes(0x200)
open(sys.argv[2], "wb").write(d)
PY
expect_carved inside "$work/expected.pdf"
grep -qx ' Setores ilegíveis (zerados): 2' "$work/inside.out" || { cat "$work/inside.out"; fail "inside: count"; }
[[ "$(warned inside | tr '\n' ' ')" == "0x100400 0x100400 " ]] || fail "inside: warned $(warned inside | tr '\n' ' ')"

# 4. A bad sector in the 64 KiB that two consecutive chunks share is read by both.
run overlap "0x3f8000-0x3f8001" QUARNO_LOG=warn
grep -qx ' Setores ilegíveis (zerados): 2' "$work/overlap.out" || fail "overlap: count"
[[ "$(warned overlap | tr '\n' ' ')" == "0x3f8000 0x3f8000 " ]] || fail "overlap: warned $(warned overlap | tr '\n' ' ')"

# 5. Without a log filter only errors are written: the count stays, the warnings go.
run quiet "0x200-0x201,0x500000-0x500001" QUARNO_LOG=
grep -qx ' Setores ilegíveis (zerados): 2' "$work/quiet.out" || fail "quiet: count"
[[ -z "$(warned quiet)" ]] || fail "quiet: warnings printed without QUARNO_LOG"

# 6. Per-target filters: the warnings are on quarno::source and nowhere else.
run target "0x200-0x201" QUARNO_LOG=error,quarno::source=warn
[[ "$(warned target)" == "0x200" ]] || fail "target filter quarno::source=warn hid the warning"
run prefix "0x200-0x201" QUARNO_LOG=quarno=warn
[[ "$(warned prefix)" == "0x200" ]] || fail "target filter quarno=warn hid the warning"
run other "0x200-0x201" QUARNO_LOG=quarno::scan=warn
[[ -z "$(warned other)" ]] || fail "a filter on another target let the warning through"

echo "PASS"
