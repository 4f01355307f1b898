#!/usr/bin/env bash
# Carving with quarno.exe under Wine gives the same carved files and the same
# report.csv, byte for byte, as the Linux quarno on the same image, for
# several option sets; the carved files are the image's own bytes, and the
# summary's counts agree.
set -euo pipefail
source "$(dirname "$0")/wine_helpers.bash"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Names outside ASCII, with blanks: they reach quarno.exe through the wide
# command line and must come back intact in every path it opens and prints.
mkdir "$tmp/ação ✓" "$tmp/saídas"
img="$tmp/ação ✓/imagem ç.img"
python3 "$QUARNO_SOURCE_DIR/tests/windows/make_carve_image.py" "$img" >"$tmp/placed.txt"

# Lines of the closing summary that hold neither paths nor timings.
summary_counts() {
    sed -n '/RESUMO DA OPERAÇÃO/,$p' "$1" | grep -v -e '^ Tempo Total' -e '^ Taxa Média' -e '^ Relatório'
}

# Each report row names a carved file holding the image's bytes at its offset.
check_carved_bytes() {
    python3 - "$img" "$1" <<'PY' || fail "carved bytes of $1 do not match the image"
import csv, os, sys
img, out = sys.argv[1], sys.argv[2]
data = open(img, "rb").read()
rows = list(csv.reader(open(os.path.join(out, "report.csv"), newline="")))[1:]
bad = [r for r in rows
       if open(os.path.join(out, *r[6].split("/")), "rb").read() != data[int(r[2]):int(r[2]) + int(r[4])]]
for r in bad:
    print("mismatch:", r, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

case_no=0
while IFS= read -r opts; do
    case_no=$((case_no + 1))
    read -r -a argv <<<"$opts"
    lin=$tmp/saídas/linux-$case_no
    win=$tmp/saídas/windows-$case_no
    lrc=0
    wrc=0
    "$QUARNO_LINUX_BIN" -i "$img" -o "$lin" "${argv[@]}" </dev/null >"$tmp/lin.out" 2>"$tmp/lin.err" || lrc=$?
    run_exe "$tmp/win.out" "$tmp/win.err" -i "$(winpath "$img")" -o "$(winpath "$win")" "${argv[@]}" || wrc=$?
    expect_eq "Linux status [$opts]" 0 "$lrc"
    expect_eq "Windows status [$opts]" 0 "$wrc"
    [ "$wrc" = 0 ] || { sed 's/^/    /' "$tmp/win.err" >&2; continue; }

    diff -r "$lin" "$win" >&2 || fail "carved output differs [$opts]"
    expect_eq "summary counts [$opts]" "$(summary_counts "$tmp/lin.out")" "$(summary_counts "$tmp/win.out")"
    grep -qxF " Relatório: $(winpath "$win")\\report.csv" "$tmp/win.out" || fail "report path line [$opts]"
    grep -q '\\' "$win/report.csv" && fail "report.csv holds a backslash [$opts]"
    if [[ " $opts " == *" --dry-run "* ]]; then
        expect_eq "a dry run writes only report.csv [$opts]" "report.csv" "$(ls "$win")"
    else
        check_carved_bytes "$win"
    fi
    rows=$(($(wc -l <"$win/report.csv") - 1))
    echo "[$opts] $rows carved file(s)"
    # Carving must find the files laid in the image (every option set here
    # keeps at least three of them).
    [ "$rows" -ge 3 ] || fail "only $rows file(s) carved [$opts]"
done <<'EOF_CASES'

--dry-run
--max-file-size-mb 1
--max-file-size-mb 1 --no-partial
-t png,zip --max-file-size-mb 0
--start-offset 4000 -s 7000000
--start-offset 4100000
EOF_CASES

# The first run's banner, exactly.
run_exe "$tmp/win.out" "$tmp/win.err" -i "$(winpath "$img")" -o "$(winpath "$tmp/banner")" --dry-run
line=============================================================
expect_eq "banner" "$line
 Quarno Pro v2.0 — Modo CLI
 Dispositivo: $(winpath "$img") (setor 512 B, somente leitura)
 Tamanho: 0.01 GB
 Saída: $(winpath "$tmp/banner")
$line" "$(head -n 6 "$tmp/win.out")"

finish
