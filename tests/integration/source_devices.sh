#!/usr/bin/env bash
# Disks by number through the real binary. The disk query reads a fake
# /sys/block tree (QUARNO_SYS_BLOCK) and opens the disk's node under a fake
# /dev (QUARNO_DEV_ROOT), where the node is a plain image file. Also: an image
# whose size is not whole sectors is read to its last byte.
set -euo pipefail

: "${QUARNO_BIN:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

sys="$work/sys/block"
dev="$work/dev"
mkdir -p "$sys" "$dev"
export QUARNO_SYS_BLOCK="$sys" QUARNO_DEV_ROOT="$dev"

# add_disk NAME SIZE_IN_512_UNITS LOGICAL_BLOCK_SIZE
add_disk() {
    local target="$work/sys/devices/pci0000:00/ata1/host0/block/$1"
    mkdir -p "$target/queue" "$target/device"
    [[ -n "$2" ]] && echo "$2" >"$target/size"
    [[ -n "$3" ]] && echo "$3" >"$target/queue/logical_block_size"
    echo "QEMU HARDDISK" >"$target/device/model"
    ln -s "../devices/pci0000:00/ata1/host0/block/$1" "$sys/$1"
}

# A 4 MiB "disk" holding a PDF at 1 MiB; the node file itself is only 3 MiB,
# so the last MiB of the disk reads as zeros.
pdf="$work/doc.pdf"
{
    printf '%%PDF-1.4\n'
    for i in $(seq 40); do printf '%d 0 obj\n<< /Kind /Test /N %d >>\nendobj\n' "$i" "$i"; done
    printf 'trailer\n<< /Root 1 0 R >>\n%%%%EOF\n'
} >"$pdf"
truncate -s 3M "$dev/sda"
dd if="$pdf" of="$dev/sda" bs=1M seek=1 conv=notrunc status=none
add_disk loop0 2048 512
add_disk sda 8192 4096
add_disk zram0 4096 4096

run() {
    status=0
    "$QUARNO_BIN" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
}

for path in '\\.\PhysicalDrive0' '\\.\physicaldrive0'; do
    rm -rf "$work/o"
    run -i "$path" -o "$work/o" -t pdf
    [[ $status -eq 0 ]] || { cat "$work/err"; fail "$path: status $status"; }
    grep -qxF " Dispositivo: $path (setor 4096 B, somente leitura)" "$work/out" || { cat "$work/out"; fail "$path: banner"; }
    grep -qxF ' Arquivos Recortados e Salvos: 1 (0 parciais)' "$work/out" || fail "$path: files"
    cmp "$work/o/pdf/recovered_00000001_0x0000100000.pdf" "$pdf" || fail "$path: carved PDF differs"
    # The bar's total is the queried size (4 MiB), not the node's 3 MiB.
    tail -n 1 "$work/err" | grep -qF '] 4.00 MiB/4.00 MiB' || fail "$path: size: $(tail -n 1 "$work/err")"
done

# A logical sector size below 512 is raised to 512.
rm "$sys/sda"
add_disk sdb 8192 256
mv "$dev/sda" "$dev/sdb"
run -i '\\.\PhysicalDrive0' -o "$work/o2" --dry-run
[[ $status -eq 0 ]] || { cat "$work/err"; fail "256-byte sectors: status $status"; }
grep -qxF ' Dispositivo: \\.\PhysicalDrive0 (setor 512 B, somente leitura)' "$work/out" || fail "256-byte sectors: banner"

# No disk with that number: the node cannot be opened.
run -i '\\.\PhysicalDrive9' -o "$work/o3"
[[ $status -eq 1 ]] || fail "PhysicalDrive9: status $status"
[[ "$(cat "$work/err")" == 'Error: Erro ao abrir o dispositivo bruto \\.\PhysicalDrive9 (precisa de sudo? veja `diskutil list`)

Caused by:
    No such file or directory (os error 2)' ]] || { cat "$work/err"; fail "PhysicalDrive9: message"; }

# A disk whose size the query cannot give opens with size 0, which ends the run.
rm "$sys/sdb"
add_disk sdc "" 512
mv "$dev/sdb" "$dev/sdc"
run -i '\\.\PhysicalDrive0' -o "$work/o4"
[[ $status -eq 1 ]] || fail "unknown size: status $status"
[[ "$(cat "$work/err")" == 'Error: Não foi possível determinar o tamanho de \\.\PhysicalDrive0 (0 bytes)' ]] ||
    { cat "$work/err"; fail "unknown size: message"; }

# An image of 1000 bytes of prose: the last, partial sector is read to the
# last byte and no further.
unset QUARNO_SYS_BLOCK QUARNO_DEV_ROOT
odd="$work/odd.img"
# (Written whole, then cut: a `| head -c` would kill the writer with SIGPIPE,
# which pipefail turns into a silent failure.)
for _ in $(seq 20); do printf 'Plain prose for the tail of an image whose size is not whole sectors.\n'; done >"$odd"
truncate -s 1000 "$odd"
run -i "$odd" -o "$work/o5" -t txt
[[ $status -eq 0 ]] || { cat "$work/err"; fail "odd-size image: status $status"; }
grep -qx '1,txt,0,0x0,1000,ok,txt/recovered_00000001_0x0000000000.txt' "$work/o5/report.csv" || fail "odd-size image: report"
cmp "$work/o5/txt/recovered_00000001_0x0000000000.txt" "$odd" || fail "odd-size image: carved bytes"

echo "PASS"
