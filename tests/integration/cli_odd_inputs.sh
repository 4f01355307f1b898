#!/usr/bin/env bash
# Inputs that are neither a disk nor a file, given to the real carver: a FIFO
# with no writer (which an ordinary open waits on for ever), the character
# devices /dev/zero and /dev/null, a socket and a folder. Each run ends at
# once with status 1, the reason on standard error, nothing on standard
# output and no output folder; the desktop scan of the same paths is in
# tests/gui/scan_endpoints_test.cpp.
set -euo pipefail
: "${QUARNO_BIN:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkfifo "$tmp/fifo"
mkdir "$tmp/folder"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$tmp/socket"

# path  the reason given
cases=(
  "$tmp/fifo|é um pipe (FIFO), não um disco nem um arquivo de imagem"
  "/dev/zero|é um dispositivo de caracteres, não um disco nem um arquivo de imagem"
  "/dev/null|é um dispositivo de caracteres, não um disco nem um arquivo de imagem"
  "$tmp/socket|é um socket, não um disco nem um arquivo de imagem"
  "$tmp/folder|Is a directory (os error 21)"
)
for row in "${cases[@]}"; do
  path=${row%%|*} reason=${row#*|}
  rc=0
  # The bound only keeps a run that waits for ever from holding the suite:
  # a sound run ends as soon as it has looked at the path.
  timeout 120 "$QUARNO_BIN" -i "$path" -o "$tmp/out" </dev/null >"$tmp/stdout" 2>"$tmp/stderr" || rc=$?
  ((rc != 124)) || fail "$path: the run was still waiting after two minutes"
  ((rc == 1)) || fail "$path: status $rc, expected 1"
  want="Error: Erro ao abrir o dispositivo bruto $path (precisa de sudo? veja \`diskutil list\`)

Caused by:
    $reason"
  [[ "$(cat "$tmp/stderr")" == "$want" ]] || { cat "$tmp/stderr" >&2; fail "$path: standard error"; }
  [[ ! -s "$tmp/stdout" ]] || fail "$path: something on standard output"
  [[ ! -e "$tmp/out" ]] || fail "$path: an output folder was created"
  echo "ok: $path"
done
