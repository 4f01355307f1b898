#!/usr/bin/env bash
# The carver can never write its input, through the real binary:
#   - report.csv a symbolic link to the input image, or a hard link to it;
#   - the input being report.csv itself;
#   - report.csv a link to the input loop device, or a hard link to the file
#     behind it;
#   - a carved file that is the input: an earlier carved archive carved back
#     into the same folder, a hard link of the image where a file will go;
#   - the output folder on a file system mounted from the input device, by the
#     kernel (ext4: the folder's device number is the input's) or in user
#     space (ntfs-3g: only the mount table names the device), or from a loop
#     device backed by the input image file;
#   - kind folders that are links into a file system mounted from the input,
#     or links that lead nowhere;
# each refused with status 1 and a clear message, the input unchanged. And a
# dry run on a full file system: report.csv ends at its last whole row and the
# run fails.
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh" losetup mkfs.ext4 mkntfs ntfs-3g
[[ $(id -u) == 0 ]] || { echo "SKIP: needs root for loop devices and mounts"; exit 0; }
losetup -f >/dev/null 2>&1 || { echo "SKIP: no free loop device"; exit 0; }

loop="" mnt=$tmp/mnt
mkdir -p "$mnt"
if ! mount -t tmpfs -o size=8k tmpfs "$mnt" 2>/dev/null; then echo "SKIP: mounts are not allowed here"; exit 0; fi
umount "$mnt"
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  [[ -n $loop ]] && losetup -d "$loop"
  rm -rf "$tmp"
}
trap cleanup EXIT

"$py" "$fixtures/make_carve_image.py" --out "$tmp/x.img" --size 1M --corpus "$corpus" \
  --put 0:png_small --put 0x8000:jpg_small
sum() { sha256sum <"$1"; }

# refused LABEL EXPECTED_MESSAGE ARGS...: status 1, the message on standard
# error, no summary.
refused() {
  local label=$1 want=$2; shift 2
  local rc=0
  "$QUARNO_BIN" "$@" >"$tmp/$label.out" 2>"$tmp/$label.err" || rc=$?
  ((rc == 1)) || { cat "$tmp/$label.err" >&2; fail "$label: status $rc, expected 1"; }
  grep -qF "Error: $want" "$tmp/$label.err" || { cat "$tmp/$label.err" >&2; fail "$label: no clear error"; }
  if grep -q "RESUMO" "$tmp/$label.out"; then fail "$label: a summary was printed"; fi
}

image_sum=$(sum "$tmp/x.img")
mkdir "$tmp/sym" "$tmp/hard"
ln -s "$tmp/x.img" "$tmp/sym/report.csv"
refused symlink "O relatório $tmp/sym/report.csv é a própria origem da leitura" -i "$tmp/x.img" -o "$tmp/sym"
ln "$tmp/x.img" "$tmp/hard/report.csv"
refused hardlink "O relatório $tmp/hard/report.csv é a própria origem da leitura" -i "$tmp/x.img" -o "$tmp/hard"
refused itself "O relatório $tmp/hard/report.csv é a própria origem da leitura" -i "$tmp/hard/report.csv" -o "$tmp/hard"
refused folder "A pasta de saída $tmp/x.img é a própria origem da leitura" -i "$tmp/x.img" -o "$tmp/x.img"
[[ $(sum "$tmp/x.img") == "$image_sum" ]] || fail "the input image was written"

# A carved file that is the input: the run ends before the file is cut.
"$py" -c "import zipfile;z=zipfile.ZipFile('$tmp/a.zip','w');z.writestr('h.txt','hello'*100);z.close()"
"$QUARNO_BIN" -i "$tmp/a.zip" -o "$tmp/rz" -t zip >/dev/null 2>&1 || fail "carving the archive failed"
carved=$tmp/rz/zip/recovered_00000001_0x0000000000.zip
carved_sum=$(sum "$carved")
refused recarve "O arquivo $carved é a própria origem da leitura" -i "$carved" -o "$tmp/rz" -t zip
[[ $(sum "$carved") == "$carved_sum" ]] || fail "recarve: the input archive was written"
mkdir -p "$tmp/hl/png"
ln "$tmp/x.img" "$tmp/hl/png/recovered_00000001_0x0000000000.png"
refused carvedlink "O arquivo $tmp/hl/png/recovered_00000001_0x0000000000.png é a própria origem da leitura" \
  -i "$tmp/x.img" -o "$tmp/hl"
[[ $(sum "$tmp/x.img") == "$image_sum" ]] || fail "carvedlink: the input image was written"

# A link elsewhere is not followed either: the run fails on it instead of
# writing through it.
mkdir "$tmp/other" && echo keep >"$tmp/victim" && ln -s "$tmp/victim" "$tmp/other/report.csv"
rc=0; "$QUARNO_BIN" -i "$tmp/x.img" -o "$tmp/other" >/dev/null 2>&1 || rc=$?
((rc == 1)) || fail "a report.csv link was followed (status $rc)"
[[ $(cat "$tmp/victim") == keep ]] || fail "the file behind report.csv was written"

# Devices: a loop device over a copy of the image.
cp "$tmp/x.img" "$tmp/dev.img"
truncate -s 16M "$tmp/dev.img"
loop=$(losetup -f --show "$tmp/dev.img")
dev_sum=$(sum "$loop")
mkdir "$tmp/devlink" && ln -s "$loop" "$tmp/devlink/report.csv"
refused devlink "O relatório $tmp/devlink/report.csv é a própria origem da leitura" -i "$loop" -o "$tmp/devlink"
mkdir "$tmp/backing" && ln "$tmp/dev.img" "$tmp/backing/report.csv"
refused backing "O relatório $tmp/backing/report.csv é a própria origem da leitura" -i "$loop" -o "$tmp/backing"
[[ $(sum "$loop") == "$dev_sum" ]] || fail "the input device was written"

mounted="A pasta de saída $mnt/out fica num sistema de arquivos montado a partir da origem da leitura"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$loop"
if mount "$loop" "$mnt" 2>/dev/null; then
  refused ext4 "$mounted" -i "$loop" -o "$mnt/out"
  # The image file behind the loop device is the input: the same file system.
  sync; file_sum=$(sum "$tmp/dev.img")
  refused ext4file "$mounted" -i "$tmp/dev.img" -o "$mnt/out"
  sync; [[ $(sum "$tmp/dev.img") == "$file_sum" ]] || fail "ext4file: the input image was written"
  [[ ! -e $mnt/out ]] || fail "ext4: the output folder was created on the input"
  # Kind folders are judged where they lead, before anything is written.
  mkdir "$mnt/png" "$mnt/jpg" "$tmp/kinds"
  ln -s "$mnt/png" "$tmp/kinds/png" && ln -s "$mnt/jpg" "$tmp/kinds/jpg"
  for input in "$loop" "$tmp/dev.img"; do
    refused kinds "A pasta $tmp/kinds/jpg fica num sistema de arquivos montado a partir da origem da leitura" \
      -i "$input" -o "$tmp/kinds"
  done
  [[ -z $(find "$mnt/png" "$mnt/jpg" -mindepth 1) && ! -e $tmp/kinds/report.csv ]] || fail "kinds: something was written"
  umount "$mnt"
else
  echo "skipped: this kernel does not mount ext4"
fi

mkntfs -F -Q -q "$loop" >/dev/null 2>&1
if ntfs-3g "$loop" "$mnt" 2>/dev/null; then
  refused fuse "$mounted" -i "$loop" -o "$mnt/out"
  [[ ! -e $mnt/out ]] || fail "fuse: the output folder was created on the input"
  umount "$mnt"
else
  echo "skipped: no file systems in user space here"
fi
losetup -d "$loop"; loop=""

# A kind folder that leads nowhere cannot be judged: refused, nothing written.
mkdir "$tmp/dangling" && ln -s "$tmp/nowhere/png" "$tmp/dangling/png"
refused dangling "Não foi possível verificar se $tmp/dangling/png leva à origem da leitura" -i "$tmp/x.img" -o "$tmp/dangling"
[[ ! -e $tmp/dangling/report.csv ]] || fail "dangling: report.csv was written"

# A full file system: 200 small files to report, 8 KiB of room.
puts=()
for i in $(seq 0 199); do puts+=(--put "$((i * 4096)):png_small"); done
"$py" "$fixtures/make_carve_image.py" --out "$tmp/many.img" --size 1M --corpus "$corpus" "${puts[@]}"
mount -t tmpfs -o size=8k tmpfs "$mnt"
rc=0; "$QUARNO_BIN" -i "$tmp/many.img" -o "$mnt/out" --dry-run >"$tmp/full.out" 2>"$tmp/full.err" || rc=$?
((rc == 1)) || fail "full disk: status $rc, expected 1"
grep -q "No space left on device" "$tmp/full.err" || fail "full disk: the error was not reported"
report=$mnt/out/report.csv
[[ $(tail -c 1 "$report" | od -An -c | tr -d ' ') == '\n' ]] || fail "full disk: the last row was cut"
rows=$(($(wc -l <"$report") - 1))
((rows > 0 && rows < 200)) || fail "full disk: $rows rows"
awk -F, 'NR > 1 && (NF != 7 || $1 != NR - 1) { exit 1 }' "$report" || fail "full disk: a row is not whole"
umount "$mnt"
echo "ok: output guard and whole report rows"
