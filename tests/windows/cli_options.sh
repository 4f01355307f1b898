#!/usr/bin/env bash
# quarno.exe's command line under Wine: help and version, the mode choice,
# usage errors and inputs that cannot be opened, with their exact texts and
# exit statuses. What is not about the platform must read byte for byte as on
# Linux; the system's error texts are Wine's own (Windows words them
# differently, e.g. "The system cannot find the file specified.").
set -euo pipefail
source "$(dirname "$0")/wine_helpers.bash"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/out
err=$tmp/err

# Same bytes and status as the Linux binary.
same_as_linux() {
    local rc=0 lrc=0
    run_exe "$out" "$err" "$@" || rc=$?
    "$QUARNO_LINUX_BIN" "$@" </dev/null >"$tmp/lout" 2>"$tmp/lerr" || lrc=$?
    expect_eq "status of [$*]" "$lrc" "$rc"
    cmp -s "$tmp/lout" "$out" || fail "stdout of [$*] differs from Linux"
    cmp -s "$tmp/lerr" "$err" || fail "stderr of [$*] differs from Linux"
}

# Help and version: status 0, nothing on stderr.
rc=0
run_exe "$out" "$err" --version || rc=$?
expect_eq "--version status" 0 "$rc"
expect_file_eq "--version text" $'Quarno Pro 2.0.0\n' "$out"
expect_file_eq "--version stderr" "" "$err"

for help in --help -h; do
    rc=0
    run_exe "$out" "$err" "$help" || rc=$?
    expect_eq "$help status" 0 "$rc"
    expect_eq "$help first line" "App desktop nativo e engine CLI de recuperação de dados para macOS" "$(head -n 1 "$out")"
    grep -qxF "  -o,--output-dir OUTPUT_DIR  Diretório onde os arquivos recuperados serão gravados (modo CLI)" "$out" ||
        fail "$help lacks the --output-dir line"
    grep -q $'\r' "$out" && fail "$help output has carriage returns"
    same_as_linux "$help"
done
same_as_linux --version

# The mode choice: exact message on stderr, nothing on stdout, status 1.
desktop="Error: o modo desktop não está disponível nesta versão; use --input-device (-i) e --output-dir (-o) para o modo CLI"
while IFS='|' read -r args message; do
    read -r -a argv <<<"$args"
    rc=0
    run_exe "$out" "$err" "${argv[@]}" || rc=$?
    expect_eq "status of [$args]" 1 "$rc"
    expect_file_eq "stderr of [$args]" "$message"$'\n' "$err"
    expect_file_eq "stdout of [$args]" "" "$out"
done <<EOF_CASES
|$desktop
--types pdf --no-partial|$desktop
-o $(winpath "$tmp/o")|Error: Informe --input-device (-i) para o modo CLI
--output-dir=$(winpath "$tmp/o") --dry-run|Error: Informe --input-device (-i) para o modo CLI
-i $(winpath "$tmp/x.img")|Error: Informe --output-dir (-o) para o modo CLI
EOF_CASES
[ -e "$tmp/o" ] && fail "a refused run created its output folder"

# Usage errors: status 2, the parser's message first, then its usage text.
while IFS='|' read -r args first; do
    read -r -a argv <<<"$args"
    rc=0
    run_exe "$out" "$err" "${argv[@]}" || rc=$?
    expect_eq "status of [$args]" 2 "$rc"
    expect_eq "first stderr line of [$args]" "$first" "$(head -n 1 "$err")"
    grep -qx "Usage: Quarno Pro \[OPTIONS\]" "$err" || fail "no usage text for [$args]"
    same_as_linux "${argv[@]}"
done <<'EOF_CASES'
-s abc -i a.img -o out|ERROR: ValidationError: --max-scan-size: 'abc' não é um número inteiro sem sinal de 64 bits
--start-offset 12x -i a.img -o out|ERROR: ValidationError: --start-offset: '12x' não é um número inteiro sem sinal de 64 bits
--max-file-size-mb=ten -i a.img -o out|ERROR: ValidationError: --max-file-size-mb: 'ten' não é um número inteiro sem sinal de 64 bits
-t jpeg -i a.img -o out|ERROR: ValidationError: --types: tipo desconhecido 'jpeg'
-t pdf,gif|ERROR: ValidationError: --types: tipo desconhecido 'gif'
--bogus|ERROR: Quarno Pro: The following argument was not expected: --bogus
-i|ERROR: ArgumentMismatch: --input-device: 1 required INPUT_DEVICE missing
EOF_CASES

# Inputs that cannot be opened: the context sentence, then the system's
# error as its cause; status 1, and the output folder is left alone.
mkdir "$tmp/folder"
while IFS='|' read -r input cause; do
    rc=0
    run_exe "$out" "$err" -i "$input" -o "$(winpath "$tmp/never")" || rc=$?
    expect_eq "status for input $input" 1 "$rc"
    expect_file_eq "stderr for input $input" \
        "Error: Erro ao abrir o dispositivo bruto $input (precisa de sudo? veja \`diskutil list\`)"$'\n\nCaused by:\n    '"$cause"$'\n' "$err"
    expect_file_eq "stdout for input $input" "" "$out"
done <<EOF_CASES
$(winpath "$tmp/missing.img")|File not found. (os error 2)
$(winpath "$tmp/não há ✓.img")|File not found. (os error 2)
$(winpath "$tmp/no-such-folder/disk.img")|Path not found. (os error 3)
$(winpath "$tmp/folder")|Access denied. (os error 5)
$(winpath "$tmp/folder")\\|Access denied. (os error 5)
EOF_CASES
[ -e "$tmp/never" ] && fail "a failed open created the output folder"

# Output folders that cannot be made: the run stops before carving, with the
# system's own error code (not the C runtime's) as the cause.
head -c 65536 /dev/zero >"$tmp/zeros.img"
echo "a file" >"$tmp/afile"
while IFS='|' read -r folder cause; do
    rc=0
    run_exe "$out" "$err" -i "$(winpath "$tmp/zeros.img")" -o "$folder" || rc=$?
    expect_eq "status for output $folder" 1 "$rc"
    expect_eq "error for output $folder" "Error: Falha ao criar o diretório de destino dos arquivos recuperados

Caused by:
    $cause" "$(tail -n 4 "$err")"
done <<EOF_CASES
$(winpath "$tmp/afile")|File already exists. (os error 183)
$(winpath "$tmp/afile/sub")|File already exists. (os error 183)
Q:\\no-such-drive\\out|Path not found. (os error 3)
EOF_CASES
# Folders made on the way, with either separator and a trailing one.
for folder in "$(winpath "$tmp/made/a/b")\\" "Z:$tmp/made/c/d"; do
    rc=0
    run_exe "$out" "$err" -i "$(winpath "$tmp/zeros.img")" -o "$folder" --dry-run || rc=$?
    expect_eq "status for output $folder" 0 "$rc"
done
expect_eq "folders made" "id,tipo,offset,offset_hex,tamanho,status,arquivo" "$(cat "$tmp/made/a/b/report.csv")"
expect_eq "folders made with slashes" "id,tipo,offset,offset_hex,tamanho,status,arquivo" "$(cat "$tmp/made/c/d/report.csv")"

# An empty image opens but has nothing to scan.
: >"$tmp/empty.img"
rc=0
run_exe "$out" "$err" -i "$(winpath "$tmp/empty.img")" -o "$(winpath "$tmp/never")" || rc=$?
expect_eq "status for an empty image" 1 "$rc"
expect_file_eq "stderr for an empty image" \
    "Error: Não foi possível determinar o tamanho de $(winpath "$tmp/empty.img") (0 bytes)"$'\n' "$err"

finish
