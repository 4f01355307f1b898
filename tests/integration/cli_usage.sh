#!/usr/bin/env bash
# The command line through the real binary: help and version, the mode choice,
# usage errors (status 2) and the errors that end a run before it starts
# (status 1), with their exact texts.
set -euo pipefail

: "${QUARNO_BIN:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# q ARGS...: runs the binary; sets $status, and $work/out, $work/err.
q() {
    status=0
    timeout 60 "$QUARNO_BIN" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
}
expect_status() { [[ $status -eq $1 ]] || { cat "$work/err"; fail "$2: status $status, expected $1"; }; }
expect_err() { # exact standard error
    [[ "$(cat "$work/err")" == "$1" ]] || { printf 'got:\n%s\n' "$(cat "$work/err")"; fail "$2: standard error"; }
}
expect_no_out() { [[ ! -s "$work/out" ]] || fail "$1: printed on standard output"; }

img="$work/disk.img"
truncate -s 1M "$img"
printf '' >"$work/empty.img"

# --- help and version --------------------------------------------------------
for flag in --help -h; do
    q $flag
    expect_status 0 "$flag"
    help=$(cat "$work/out")
    grep -qF 'App desktop nativo e engine CLI de recuperação de dados para macOS' <<<"$help" || fail "$flag: about text"
    grep -qF 'Quarno Pro' <<<"$help" || fail "$flag: command name"
    while IFS='|' read -r names value text; do
        grep -qE -- "(^|[[:space:]])$names $value([=[:space:]]|$)" <<<"$help" || fail "$flag: '$names $value' not shown"
        grep -qF -- "$text" <<<"$help" || fail "$flag: help text of $names"
    done <<'TABLE'
-i,--input-device|INPUT_DEVICE|Caminho do dispositivo bruto de entrada (Ex: /dev/rdisk2) ou imagem de disco (omita para abrir o App Desktop)
-o,--output-dir|OUTPUT_DIR|Diretório onde os arquivos recuperados serão gravados (modo CLI)
-s,--max-scan-size|MAX_SCAN_SIZE|Tamanho limite para varredura em bytes (0 para escanear todo o dispositivo)
--start-offset|START_OFFSET|Offset inicial da varredura em bytes (para retomar uma varredura)
--max-file-size-mb|MAX_FILE_SIZE_MB|Tamanho máximo de cada arquivo recuperado, em MB
-t,--types|TYPES|Tipos a recuperar, separados por vírgula (Ex: jpg,png,pdf). Padrão: todos
TABLE
    grep -qE -- '--no-partial +Descarta arquivos truncados \(sem fim estrutural válido\)' <<<"$help" || fail "$flag: --no-partial"
    grep -qE -- '--dry-run +Apenas detecta e gera o report.csv, sem gravar os arquivos' <<<"$help" || fail "$flag: --dry-run"
    grep -qE -- '--max-scan-size MAX_SCAN_SIZE=0' <<<"$help" || fail "$flag: default of --max-scan-size"
    grep -qE -- '--start-offset START_OFFSET=0' <<<"$help" || fail "$flag: default of --start-offset"
    grep -qE -- '--max-file-size-mb MAX_FILE_SIZE_MB=50' <<<"$help" || fail "$flag: default of --max-file-size-mb"
    grep -qE -- '--version' <<<"$help" || fail "$flag: --version not listed"
done
# Help wins over everything else on the line, even an unusable input.
q -i "$work/missing.img" -o "$work/o" --help
expect_status 0 "--help with other options"
[[ -e "$work/o" ]] && fail "--help created the output folder"

q --version
expect_status 0 "--version"
grep -qF '2.0.0' "$work/out" || fail "--version does not show 2.0.0"

# --- mode choice ---------------------------------------------------------------
# Neither input nor output: the desktop mode, which cannot open its window
# without a display.
q() {
    status=0
    timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY "$QUARNO_BIN" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
}
q
expect_status 1 "no arguments"
expect_no_out "no arguments"
desktop_err=$(cat "$work/err")
[[ "$desktop_err" == "Error: Erro ao criar janela: "* ]] || fail "no arguments: unclear message: $desktop_err"
[[ $(wc -l <"$work/err") -eq 1 ]] || fail "no arguments: more than one line"
# --types (or any other option) without input and output goes the same way.
for args in "-t pdf" "-t pdf,jpg --dry-run" "--no-partial -s 5"; do
    # shellcheck disable=SC2086
    q $args
    expect_status 1 "$args"
    expect_err "$desktop_err" "$args"
done

# The window lives in quarno-desktop beside the program; without it the
# program says so, names what it looked for, and fails.
mkdir "$work/alone"
cp "$QUARNO_BIN" "$work/alone/quarno"
status=0
timeout 60 "$work/alone/quarno" </dev/null >"$work/out" 2>"$work/err" || status=$?
expect_status 1 "no window program"
expect_err "Error: o modo desktop não está disponível nesta versão; use --input-device (-i) e --output-dir (-o) para o modo CLI ($work/alone/quarno-desktop: No such file or directory)" "no window program"
# It still carves on its own.
timeout 60 "$work/alone/quarno" -i "$img" -o "$work/alone-out" >/dev/null 2>&1 || fail "the program alone does not carve"

q -o "$work/o"
expect_status 1 "only -o"
expect_err "Error: Informe --input-device (-i) para o modo CLI" "only -o"
expect_no_out "only -o"
q -i "$img"
expect_status 1 "only -i"
expect_err "Error: Informe --output-dir (-o) para o modo CLI" "only -i"
expect_no_out "only -i"
[[ -e "$work/o" ]] && fail "a failed mode choice created the output folder"

# --- inputs that cannot be used ---------------------------------------------------
q -i "$work/missing.img" -o "$work/o"
expect_status 1 "missing file"
expect_err "Error: Erro ao abrir o dispositivo bruto $work/missing.img (precisa de sudo? veja \`diskutil list\`)

Caused by:
    No such file or directory (os error 2)" "missing file"
expect_no_out "missing file"

q -i "$work" -o "$work/o"
expect_status 1 "directory as input"
expect_err "Error: Erro ao abrir o dispositivo bruto $work (precisa de sudo? veja \`diskutil list\`)

Caused by:
    Is a directory (os error 21)" "directory as input"

q -i "$work/empty.img" -o "$work/o"
expect_status 1 "empty image"
expect_err "Error: Não foi possível determinar o tamanho de $work/empty.img (0 bytes)" "empty image"
expect_no_out "empty image"
[[ -e "$work/o" ]] && fail "a failed open created the output folder"

# A physical drive number with no disk behind it fails to open.
q -i '\\.\PhysicalDrive99' -o "$work/o"
expect_status 1 "PhysicalDrive99"
grep -qF 'Error: Erro ao abrir o dispositivo bruto \\.\PhysicalDrive99 (precisa de sudo? veja `diskutil list`)' "$work/err" ||
    fail "PhysicalDrive99: message"

# macOS block-device paths are rewritten to their raw twins, with a warning first.
q -i /dev/disk2/dev/disk -o "$work/o"
expect_status 1 "/dev/disk rewrite"
expect_err "[AVISO macOS] Dispositivo de bloco detectado (/dev/disk2/dev/disk). Convertendo automaticamente para Raw Device (/dev/rdisk2/dev/rdisk).
Error: Erro ao abrir o dispositivo bruto /dev/rdisk2/dev/rdisk (precisa de sudo? veja \`diskutil list\`)

Caused by:
    No such file or directory (os error 2)" "/dev/disk rewrite"
# Only a path that begins with /dev/disk is touched.
q -i "$work/dev/disk2" -o "$work/o"
grep -q 'AVISO' "$work/err" && fail "a path merely holding /dev/disk was rewritten"

# On a terminal the bar redraws one line in place; an error that ends the run
# after the bar was drawn must still start on a line of its own.
if command -v script >/dev/null; then
    touch "$work/plain-file"
    status=0
    script -qec "'$QUARNO_BIN' -i '$img' -o '$work/plain-file/sub'" /dev/null </dev/null >"$work/tty" || status=$?
    [[ $status -eq 1 ]] || fail "run error on a terminal: status $status"
    grep -qa $'\x1b\[K' "$work/tty" || fail "no interactive bar drawn on the terminal"
    tr -d '\r' <"$work/tty" | grep -a '^Error: Falha ao criar o diretório de destino dos arquivos recuperados$' >/dev/null ||
        { od -c "$work/tty" | tail -n 20; fail "the error is glued to the progress bar's line"; }
else
    echo "note: no script(1), terminal check skipped"
fi

# --- usage errors: status 2, the parser's message ---------------------------------
usage_error() { # DESCRIPTION ARGS...
    local what=$1
    shift
    q "$@"
    expect_status 2 "$what"
    expect_no_out "$what" 2>/dev/null || true
    [[ -s "$work/err" ]] || fail "$what: no message"
    [[ -e "$work/o" ]] && fail "$what: a usage error created the output folder"
    return 0
}
usage_error "-s abc" -s abc -i "$img" -o "$work/o"
usage_error "-s over 2^64-1" -s 18446744073709551616 -i "$img" -o "$work/o"
usage_error "--start-offset negative" --start-offset -1 -i "$img" -o "$work/o"
usage_error "--max-file-size-mb hex" --max-file-size-mb 0x10 -i "$img" -o "$work/o"
usage_error "-t jpeg" -t jpeg -i "$img" -o "$work/o"
grep -qF "tipo desconhecido 'jpeg'" "$work/err" || fail "-t jpeg: message lacks the kind error"
usage_error "-t with one bad name among good" -t pdf,JPEG -i "$img" -o "$work/o"
grep -qF "tipo desconhecido 'jpeg'" "$work/err" || fail "-t pdf,JPEG: message lacks the kind error"
# An empty piece of the list is an empty kind name, whatever the parser would
# make of it on its own.
for value in 'jpg,,png' 'jpg,' ','; do
    usage_error "-t '$value'" -t "$value" -i "$img" -o "$work/o"
    grep -qF "tipo desconhecido ''" "$work/err" || fail "-t '$value': message lacks the kind error: $(head -n 1 "$work/err")"
done
# Leading zeros are decimal: the scan size shows as the bar's total (plain bytes below 1 KiB).
for pair in "010:10" "08:8" "+7:7"; do
    q -s "${pair%%:*}" -i "$img" -o "$work/zeros"
    expect_status 0 "-s ${pair%%:*}"
    tail -n 1 "$work/err" | grep -qF "/${pair##*:} B (" || fail "-s ${pair%%:*} was not read as ${pair##*:}: $(tail -n 1 "$work/err")"
    rm -rf "$work/zeros"
done
usage_error "unknown option" --bogus
usage_error "missing value" -i
usage_error "stray argument" "$img"

echo "PASS"
