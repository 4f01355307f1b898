#!/usr/bin/env bash
# Physical disks on Windows: "\\.\PhysicalDriveN" is opened as it is, and its
# sector size and size come from PowerShell's Get-Disk. Wine has no Get-Disk,
# so a stand-in powershell.exe (first on Wine's PATH through WINEPATH) records
# the argument vector it receives and replays a prepared reply, and the
# prefix's dosdevices entry "physicaldrive7" points at a test image.
set -euo pipefail
source "$(dirname "$0")/wine_helpers.bash"

tmp=$(mktemp -d)
drive_link=$WINEPREFIX/dosdevices/physicaldrive7
trap 'rm -rf "$tmp"; rm -f "$drive_link"' EXIT
img=$tmp/disk.img
python3 "$QUARNO_SOURCE_DIR/tests/windows/make_carve_image.py" "$img" >/dev/null
size=$(stat -c %s "$img")
ln -sfn "$img" "$drive_link"

export WINEPATH
WINEPATH=$(winpath "$QUARNO_WINE_TOOLS")
export FAKE_PS_LOG FAKE_PS_REPLY
FAKE_PS_LOG=$(winpath "$tmp/powershell.log")
FAKE_PS_REPLY=$(winpath "$tmp/reply")

geometry_script() {
    printf '$d = Get-Disk -Number %s; Write-Output "$($d.LogicalSectorSize)|$($d.Size)"' "$1"
}
line=============================================================

# The reference: the Linux quarno carving the image file.
"$QUARNO_LINUX_BIN" -i "$img" -o "$tmp/linux" </dev/null >/dev/null 2>&1

# 1. A full run through the device path, with Get-Disk's usual CRLF reply:
#    the exact arguments reach PowerShell (no command interpreter between),
#    and the carving matches the Linux run on the file.
printf '512|%s\r\n' "$size" >"$tmp/reply"
rc=0
run_exe "$tmp/out" "$tmp/err" -i '\\.\PhysicalDrive7' -o "$(winpath "$tmp/device")" || rc=$?
expect_eq "device run status" 0 "$rc"
expect_file_eq "arguments given to powershell" "-NoProfile
-Command
$(geometry_script 7)
--
" "$tmp/powershell.log"
expect_eq "device banner" "$line
 Quarno Pro v2.0 — Modo CLI
 Dispositivo: \\\\.\\PhysicalDrive7 (setor 512 B, somente leitura)
 Tamanho: 0.01 GB
 Saída: $(winpath "$tmp/device")
$line" "$(head -n 6 "$tmp/out")"
diff -r "$tmp/linux" "$tmp/device" >&2 || fail "carving through the device differs from the Linux run on the file"

# 2. The reply decides sector size and size; anything unusable means size 0.
#    A drive named in capitals has no number, so PowerShell is not asked.
while IFS=';' read -r device reply sector lines; do
    printf '%b' "$reply" >"$tmp/reply"
    rm -f "$tmp/powershell.log"
    rc=0
    run_exe "$tmp/out" "$tmp/err" -i "$device" -o "$(winpath "$tmp/o")" --dry-run || rc=$?
    if [ "$sector" = none ]; then
        expect_eq "status for [$device] reply [$reply]" 1 "$rc"
        expect_file_eq "size-0 error for [$device] reply [$reply]" \
            "Error: Não foi possível determinar o tamanho de $device (0 bytes)"$'\n' "$tmp/err"
    else
        expect_eq "status for [$device] reply [$reply]" 0 "$rc"
        grep -qxF " Dispositivo: $device (setor $sector B, somente leitura)" "$tmp/out" ||
            fail "sector size $sector for [$device] reply [$reply]"
        # Only the files inside the reported size, at offsets on its sectors
        # (header included in the line count).
        expect_eq "report lines for reply [$reply]" "$lines" "$(grep -c '' "$tmp/o/report.csv")"
    fi
    if [ "$device" = '\\.\PHYSICALDRIVE7' ]; then
        [ -e "$tmp/powershell.log" ] && fail "powershell was run for a path without a drive number"
    else
        expect_file_eq "arguments for [$device]" "-NoProfile
-Command
$(geometry_script 7)
--
" "$tmp/powershell.log"
    fi
    rm -rf "$tmp/o"
done <<'EOF_CASES'
\\.\PhysicalDrive7;4096|1048576\r\n;4096;3
\\.\PhysicalDrive7;256|1048576;512;3
\\.\physicaldrive7;512|32768;512;2
\\.\PhysicalDrive7;garbage\r\n;none;
\\.\PhysicalDrive7;4096 1048576\r\n;none;
\\.\PhysicalDrive7;;none;
\\.\PhysicalDrive7;512|0\r\n;none;
\\.\PHYSICALDRIVE7;512|1048576;none;
EOF_CASES

# 3. The disk list that the desktop mode offers, from Get-Disk's lines.
printf '%b' '0|Samsung SSD 970 EVO|500107862016|NVMe\r\n1||32017047552|USB\r\n2|Disco \xc3\x81gil|abc|usb\r\n\r\n3|sem barra suficiente|1\r\n' >"$tmp/reply"
rm -f "$tmp/powershell.log"
rc=0
run_in "$tmp/out" "$tmp/err" "$QUARNO_WINE_TOOLS/disk_list_probe.exe" || rc=$?
expect_eq "probe status" 0 "$rc"
expect_file_eq "disk list" '{"id":"disk0","device_path":"\\\\.\\PhysicalDrive0","label":"Samsung SSD 970 EVO (Disk 0)","size_text":"500.1 GB","external":false}
{"id":"disk1","device_path":"\\\\.\\PhysicalDrive1","label":"Disco Externo (PhysicalDrive1)","size_text":"32.0 GB","external":true}
{"id":"disk2","device_path":"\\\\.\\PhysicalDrive2","label":"Disco Ágil (Disk 2)","size_text":"0.0 GB","external":true}
' "$tmp/out"
expect_file_eq "arguments for the disk list" '-NoProfile
-Command
Get-Disk | ForEach-Object { "$($_.Number)|$($_.FriendlyName)|$($_.Size)|$($_.BusType)" }
--
' "$tmp/powershell.log"

finish
