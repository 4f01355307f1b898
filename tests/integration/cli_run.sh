#!/usr/bin/env bash
# The command-line run's frame through the real binary: the banner, the
# summary's lines, and how the start offset and the scan size shape the range.
# (What the run carves is checked by the carving tests.)
set -euo pipefail

: "${QUARNO_BIN:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

q() {
    status=0
    timeout 120 "$QUARNO_BIN" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
    [[ $status -eq 0 ]] || { cat "$work/err"; fail "$*: status $status"; }
}
line() { sed -n "${1}p" "$work/out"; }
rule=$(printf '=%.0s' $(seq 60))

# check_frame PATH OUT SIZE_TEXT FILES_LINE: the whole standard output, line by line.
check_frame() {
    local path=$1 out=$2 size=$3 files=$4
    [[ $(wc -l <"$work/out") -eq 15 ]] || { cat "$work/out"; fail "$path: expected 15 lines"; }
    [[ "$(line 1)" == "$rule" ]] || fail "banner rule 1"
    [[ "$(line 2)" == " Quarno Pro v2.0 — Modo CLI" ]] || fail "banner title: $(line 2)"
    [[ "$(line 3)" == " Dispositivo: $path (setor 512 B, somente leitura)" ]] || fail "banner device: $(line 3)"
    [[ "$(line 4)" == " Tamanho: $size GB" ]] || fail "banner size: $(line 4)"
    [[ "$(line 5)" == " Saída: $out" ]] || fail "banner output: $(line 5)"
    [[ "$(line 6)" == "$rule" ]] || fail "banner rule 2"
    [[ "$(line 7)" == "" ]] || fail "blank line before the summary"
    [[ "$(line 8)" == "$rule" ]] || fail "summary rule 1"
    [[ "$(line 9)" == " RESUMO DA OPERAÇÃO" ]] || fail "summary title: $(line 9)"
    [[ "$(line 10)" =~ ^\ Tempo\ Total:\ [0-9]+\.[0-9]{2}(ns|µs|ms|s)$ ]] || fail "summary time: $(line 10)"
    [[ "$(line 11)" == " Arquivos Recortados e Salvos: $files" ]] || fail "summary files: $(line 11)"
    [[ "$(line 12)" == " Volume Recuperado: 0.00 MB" ]] || fail "summary volume: $(line 12)"
    [[ "$(line 13)" =~ ^\ Taxa\ Média\ de\ Leitura:\ [0-9]+\.[0-9]{2}\ MB/s$ ]] || fail "summary rate: $(line 13)"
    [[ "$(line 14)" == " Relatório: $out/report.csv" ]] || fail "summary report: $(line 14)"
    [[ "$(line 15)" == "$rule" ]] || fail "summary rule 2"
    [[ "$(cat "$out/report.csv")" == "id,tipo,offset,offset_hex,tamanho,status,arquivo" ]] || fail "report.csv"
}

# A sparse 12 GiB image of zeros: nothing to carve, and only the tail is scanned.
img="$work/disk.img"
truncate -s 12G "$img"
size=$((12 << 30))

# The last 11 MiB: 0.01 GB in the banner.
q -i "$img" -o "$work/o1" --start-offset $((size - (11 << 20)))
check_frame "$img" "$work/o1" "0.01" "0 (0 parciais)"
# The progress bar ran on standard error and ended full.
tail -n 1 "$work/err" | grep -qF '[########################################] 12.00 GiB/12.00 GiB' ||
    fail "progress bar did not finish full: $(tail -n 1 "$work/err")"

# A start offset equal to the size, or past it: nothing is scanned, and the
# bar ends at the source's size, not at the start asked for.
for start in $size $((size + 1)) $((size + (1 << 30))) 18446744073709551615; do
    q -i "$img" -o "$work/o2" --start-offset $start
    check_frame "$img" "$work/o2" "0.00" "0 (0 parciais)"
    tail -n 1 "$work/err" | grep -qF '] 12.00 GiB/12.00 GiB' || fail "start $start: bar $(tail -n 1 "$work/err")"
done

# --max-scan-size caps the range; larger than what is left, it is the same as 0.
q -i "$img" -o "$work/o3" --start-offset $((size - (64 << 20))) -s $((16 << 20))
check_frame "$img" "$work/o3" "0.02" "0 (0 parciais)"
# The bar's total is the start plus the capped length: 12 GiB - 48 MiB.
tail -n 1 "$work/err" | grep -qF '] 11.95 GiB/11.95 GiB' || fail "capped bar total: $(tail -n 1 "$work/err")"
q -i "$img" -o "$work/o4" --start-offset $((size - (11 << 20))) -s 18446744073709551615
check_frame "$img" "$work/o4" "0.01" "0 (0 parciais)"

# Kinds in two --types options with odd spellings are accepted.
q -i "$img" -o "$work/o5" --start-offset $((size - (1 << 20))) -t docx,XLSX -t .pdf --dry-run --no-partial \
    --max-file-size-mb 0
check_frame "$img" "$work/o5" "0.00" "0 (0 parciais)"

# A relative input and output are shown as typed.
(cd "$work" && "$QUARNO_BIN" -i disk.img -o rel --start-offset $((size - 4096)) >out 2>err) ||
    fail "relative paths"
grep -qx ' Dispositivo: disk.img (setor 512 B, somente leitura)' "$work/out" || fail "relative input not shown as typed"
grep -qx ' Relatório: rel/report.csv' "$work/out" || fail "relative report path"
[[ -f "$work/rel/report.csv" ]] || fail "relative output folder not created"

# Stdout holds the banner and summary only; nothing of them leaks to stderr.
grep -q 'RESUMO' "$work/err" && fail "summary on standard error"

echo "PASS"
