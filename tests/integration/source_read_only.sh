#!/usr/bin/env bash
# The source is never opened for writing: a preloaded shim aborts the process
# on any write-capable open of the image, the image's digest is the same after
# a run, and the open flags of the running binary's descriptor are read-only.
set -euo pipefail

source "$(dirname "$0")/lib/shim.sh"

work=$(mktemp -d)
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

img="$work/disk.img"
# 4 MiB of noise with a PDF and a text region in it, so that the run carves and
# writes files beside reading.
python3 - "$img" <<'PY'
import random, sys
r = random.Random(7)
data = bytearray(r.randbytes(4 << 20))
pdf = b"%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"
data[0x10000:0x10000 + len(pdf)] = pdf
text = (b"Read-only means read-only: the image is evidence and stays as it was.\n" * 20)
data[0x20000:0x20000 + len(text)] = text
data[0x20000 + len(text)] = 0
open(sys.argv[1], "wb").write(data)
PY
before=$(sha256sum <"$img")

# The shim itself must bite, or its silence below would prove nothing.
status=0
(LD_PRELOAD="$SHIM" QUARNO_TEST_PROTECT="$img" dd if=/dev/zero of="$img" bs=1 count=1 conv=notrunc \
    >/dev/null; exit $?) 2>"$work/dd.err" || status=$?
[[ $status -eq 134 ]] || fail "the shim let dd open the image for writing (status $status)"
grep -q 'opened the protected source with write access' "$work/dd.err" || fail "no shim message for dd"
[[ "$(sha256sum <"$img")" == "$before" ]] || fail "dd changed the image despite the shim"

# A real run, by absolute path and by a relative path through a symbolic link.
ln -s disk.img "$work/link.img"
for input in "$img" "link.img"; do
    rm -f "$work/opens.log"
    status=0
    (cd "$work" && LD_PRELOAD="$SHIM" QUARNO_TEST_PROTECT="$img" QUARNO_TEST_OPEN_LOG="$work/opens.log" \
        "$QUARNO_BIN" -i "$input" -o "$work/out-$(basename "$input")" >"$work/run.out" 2>"$work/run.err") || status=$?
    [[ $status -eq 0 ]] || { cat "$work/run.err"; fail "run on $input: status $status"; }
    [[ -s "$work/opens.log" ]] || fail "run on $input: the shim saw no open of the image"
    while read -r fn flags; do
        (( (8#$flags & 3) == 0 )) || fail "run on $input: $fn with flags $flags"
    done <"$work/opens.log"
    grep -q '^ Arquivos Recortados e Salvos: [1-9]' "$work/run.out" || fail "run on $input: nothing was carved"
    [[ "$(sha256sum <"$img")" == "$before" ]] || fail "run on $input changed the image"
done

# The flags of the open descriptor, read from /proc while the binary scans a
# large sparse image.
big="$work/big.img"
truncate -s 1T "$big" 2>/dev/null || truncate -s 64G "$big"
"$QUARNO_BIN" -i "$big" -o "$work/out-big" >"$work/big.out" 2>"$work/big.err" &
pid=$!
fd_flags=""
for _ in $(seq 200); do
    for fd in /proc/$pid/fd/*; do
        if [[ "$(readlink "$fd" 2>/dev/null)" == "$big" ]]; then
            fd_flags=$(awk '/^flags:/ {print $2}' "/proc/$pid/fdinfo/${fd##*/}" 2>/dev/null || true)
            [[ -n "$fd_flags" ]] && break 2
        fi
    done
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
[[ -n "$fd_flags" ]] || fail "never saw the image open in /proc/$pid"
(( (8#$fd_flags & 3) == 0 )) || fail "descriptor flags $fd_flags are not read-only"
(( (8#$fd_flags & 8#2000) == 0 )) || fail "descriptor flags $fd_flags hold O_APPEND"
(( (8#$fd_flags & 8#2000000) != 0 )) || fail "descriptor flags $fd_flags lack O_CLOEXEC"
# Every descriptor the binary holds on the image is read-only.
for fd in /proc/$pid/fd/*; do
    [[ "$(readlink "$fd" 2>/dev/null)" == "$big" ]] || continue
    f=$(awk '/^flags:/ {print $2}' "/proc/$pid/fdinfo/${fd##*/}" 2>/dev/null || echo 0)
    (( (8#$f & 3) == 0 )) || fail "descriptor ${fd##*/} has flags $f"
done
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
[[ $(stat -c %s "$big") -ge $((64 << 30)) ]] || fail "the sparse image changed size"
[[ $(du -k "$big" | cut -f1) -lt 1024 ]] || fail "blocks were written into the sparse image"

echo "PASS"
