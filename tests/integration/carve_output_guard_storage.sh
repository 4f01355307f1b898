#!/usr/bin/env bash
# The carver never writes its input through another device or file system
# over the same bytes, through the real binary on real loop devices and mounts.
# One row per route: the run ends with status 1 and the row's message before
# anything is written, and the file that holds the input's bytes keeps its
# sha256. A row whose tools or file system are missing here is skipped with
# its reason.
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh" losetup mkfs.ext4
source "$(dirname "$0")/lib/shim.sh"
[[ $(id -u) == 0 ]] || { echo "SKIP: needs root for loop devices and mounts"; exit 0; }
losetup -f >/dev/null 2>&1 || { echo "SKIP: no free loop device"; exit 0; }

# Every loop device and mount made here, undone in reverse order whatever
# happens; devices other tests made are never touched.
loops=() mounts=()
release() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  for ((i = ${#loops[@]} - 1; i >= 0; i--)); do
    partx -d "${loops[i]}" >/dev/null 2>&1 || true
    # btrfs remembers its member devices until told to forget them.
    ! command -v btrfs >/dev/null || btrfs device scan --forget "${loops[i]}" >/dev/null 2>&1 || true
    losetup -d "${loops[i]}" 2>/dev/null || true
  done
  mounts=() loops=()
}
pid=""  # a run going on in the background
trap '[[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null; release; rm -rf "$tmp"' EXIT
# attach VAR LOSETUP_ARGS...: a new loop device, its name in VAR.
attach() {
  local -n dev_=$1; shift
  dev_=$(losetup -f --show "$@") && loops+=("$dev_")
}
# mount_on MOUNT_ARGS... POINT
mount_on() {
  mkdir -p "${@: -1}"
  mount "$@" 2>/dev/null && mounts+=("${@: -1}")
}
new_ext4() { mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0,nodiscard "$@" >/dev/null; }
mounted="fica num sistema de arquivos montado a partir da origem da leitura"

# Each setup_ROW works in $d and sets: input, out (the output folder), watch
# (the file that holds the input's bytes), want (the message); and `during`
# when something must happen while the run goes on. Where this machine cannot
# build the row it sets `skip` to the reason instead.
setup_two_loops() {  # a second loop device over the same image
  truncate -s 32M "$d/img"; new_ext4 "$d/img"
  attach a "$d/img"; attach b "$d/img"
  mount_on -o noatime "$b" "$d/m" || { skip="ext4 cannot be mounted"; return; }
  input=$a out=$d/m/out watch=$d/img want="A pasta de saída $out $mounted"
}
setup_partition() {  # a partition, and an offset loop over the same stretch
  truncate -s 80M "$d/disk"
  echo 'start=2048, size=131072, type=83' | sfdisk -q "$d/disk" >/dev/null
  attach whole "$d/disk"; partx -a "$whole"
  [[ -b ${whole}p1 ]] || { skip="no partition devices for loop devices"; return; }
  attach part -o 1048576 --sizelimit 64M "$d/disk"; new_ext4 "$part"
  mount_on -o noatime "$part" "$d/m" || { skip="ext4 cannot be mounted"; return; }
  input=${whole}p1 out=$d/m/out watch=$d/disk want="A pasta de saída $out $mounted"
}
setup_newline_name() {  # a backing file whose name holds a line feed, a decoy at the name cut there
  mkdir "$d/nl"; local img=$d/nl/$'ima\nge.img'
  truncate -s 32M "$img"; new_ext4 "$img"
  cp "$img" "$d/nl/ima"
  attach l "$img"
  mount_on -o noatime "$l" "$d/m" || { skip="ext4 cannot be mounted"; return; }
  input=$img out=$d/m/out watch=$img want="A pasta de saída $out $mounted"
}
setup_device_node() {  # the input a loop device; a node of another loop over its image where a carved file goes
  "$py" "$fixtures/make_carve_image.py" --out "$d/x.img" --size 1M --corpus "$corpus" \
    --put 0:png_small --put 0x8000:jpg_small >/dev/null
  attach a "$d/x.img"; attach b "$d/x.img"
  mkdir -p "$d/out/jpg"
  local node=$d/out/jpg/recovered_00000002_0x0000008000.jpg
  mknod "$node" b "$((0x$(stat -c %t "$b")))" "$((0x$(stat -c %T "$b")))"
  input=$a out=$d/out watch=$d/x.img want="O arquivo $node é a própria origem da leitura"
}
setup_fifo() {  # a named pipe where a carved file goes: never opened (it would wait for a reader)
  "$py" "$fixtures/make_carve_image.py" --out "$d/x.img" --size 1M --corpus "$corpus" --put 0:png_small >/dev/null
  mkdir -p "$d/out/png"
  local pipe=$d/out/png/recovered_00000001_0x0000000000.png
  mkfifo "$pipe"
  input=$d/x.img out=$d/out watch=$d/x.img want="O arquivo $pipe não é um arquivo comum; nada foi gravado ali"
}
setup_ntfs_renamed() {  # a user-space file system over an image renamed after mounting
  truncate -s 32M "$d/n.img"; mkntfs -F -Q -q "$d/n.img" >/dev/null 2>&1
  mkdir -p "$d/m"
  ntfs-3g "$d/n.img" "$d/m" 2>/dev/null || { skip="ntfs-3g cannot mount here"; return; }
  mounts+=("$d/m")
  mv "$d/n.img" "$d/renamed.img"
  input=$d/renamed.img out=$d/m/out watch=$d/renamed.img want="A pasta de saída $out $mounted"
}
setup_overlay_upper() {  # an overlay whose upper layer is on the input's mount
  truncate -s 32M "$d/img"; new_ext4 "$d/img"
  attach l "$d/img"
  mount_on -o noatime "$l" "$d/m" || { skip="ext4 cannot be mounted"; return; }
  mkdir -p "$d/lower" "$d/m/up" "$d/m/work"
  mount_on -t overlay overlay -o "lowerdir=$d/lower,upperdir=$d/m/up,workdir=$d/m/work" "$d/ov" ||
    { skip="overlay cannot be mounted"; return; }
  input=$l out=$d/ov/out watch=$d/img want="A pasta de saída $out $mounted"
}
setup_btrfs_mirror() {  # btrfs raid1 mounted from its first device; the input is the second
  truncate -s 160M "$d/b1" "$d/b2"
  attach b1 "$d/b1"; attach b2 "$d/b2"
  mkfs.btrfs -q -f -d raid1 -m raid1 "$b1" "$b2" >/dev/null 2>&1 || { skip="mkfs.btrfs failed"; return; }
  mount_on -o noatime,device="$b2" "$b1" "$d/m" || { skip="btrfs cannot be mounted"; return; }
  input=$b2 out=$d/m/out watch=$d/b2 want="A pasta de saída $out $mounted"
}
setup_external_journal() {  # ext4 whose journal is on another device: the input
  truncate -s 32M "$d/j" "$d/fs"
  attach j "$d/j"; attach f "$d/fs"
  mke2fs -q -F -O journal_dev -b 4096 "$j" >/dev/null
  new_ext4 -b 4096 -J device="$j" "$f"
  mount_on -o noatime "$f" "$d/m" || { skip="ext4 cannot be mounted with an external journal"; return; }
  input=$j out=$d/m/out watch=$d/j want="A pasta de saída $out $mounted"
}
# A kind folder swapped while the run goes on: the input is an ext4 image
# with a JPEG after it and another far beyond, and its reads are slowed (the
# test shim), so that the run is still crossing the zeros between them when
# the first has been written; the run is stopped, the folder swapped, and the
# run let go on. Should the run cross the zeros before it is stopped (seen
# afterwards: the second JPEG is there), the row is tried again over a wider
# gap.
setup_swap() {
  local gap=$((128 << (20 + 2 * attempt)))
  rm -rf "$d" && mkdir -p "$d"
  "$py" "$fixtures/make_carve_image.py" --out "$d/big.img" --size $(((64 << 20) + gap + (1 << 20))) \
    --corpus "$corpus" --put $((64 << 20)):jpg_small --put $(((64 << 20) + gap)):jpg_small >/dev/null
  new_ext4 "$d/big.img" 64M
  attach l "$d/big.img"
  mount_on -o noatime "$l" "$d/m" || { skip="ext4 cannot be mounted"; return; }
  mkdir "$d/m/dir"
  input=$d/big.img out=$d/out watch=$d/big.img
  want="O arquivo $out/jpg/$(printf 'recovered_00000002_%#012x.jpg' $(((64 << 20) + gap))) $mounted"
}
setup_swap_link() { setup_swap; during=swap_to_link; }
setup_swap_bind() { setup_swap; during=swap_to_bind; }
swap_to_link() { mv "$out/jpg" "$out/jpg.was"; ln -s "$d/m/dir" "$out/jpg"; }
swap_to_bind() { mv "$out/jpg" "$out/jpg.was"; mkdir "$out/jpg"; mount --bind "$d/m/dir" "$out/jpg"; mounts+=("$out/jpg"); }

# run_during: once the first JPEG is written the run is stopped, the kind
# folder swapped, and the run let go on; fails when the run had already
# written the second.
run_during() {
  local first=$out/jpg/recovered_00000001_0x0004000000.jpg waited=0
  until [[ -e $first ]]; do
    kill -0 "$pid" 2>/dev/null || break
    ((waited++ < 30000)) || fail "$name: no JPEG written in 10 minutes"
    sleep 0.02
  done
  kill -STOP "$pid" 2>/dev/null || return 1
  [[ $(ls "$out/jpg") == "$(basename "$first")" ]] || return 1
  "$during"
  kill -CONT "$pid"
}

rows=(
  # row              tools it needs besides losetup and mkfs.ext4
  "two_loops"
  "partition         partx sfdisk"
  "newline_name"
  "device_node       mknod"
  "fifo              mkfifo"
  "ntfs_renamed      mkntfs ntfs-3g"
  "overlay_upper"
  "btrfs_mirror      mkfs.btrfs"
  "external_journal  mke2fs"
  "swap_link"
  "swap_bind"
)
for row in "${rows[@]}"; do
  read -r name tools <<<"$row"
  missing=""
  for t in $tools; do command -v "$t" >/dev/null || missing=$t; done
  [[ -z $missing ]] || { echo "skipped $name: $missing is not installed"; continue; }
  d=$tmp/$name
  caught=""  # the run did what the row asks of it (for a swap: it was stopped in time)
  for attempt in 0 1 2; do
    during="" skip=""
    mkdir -p "$d"
    setup_"$name"
    [[ -z $skip ]] || break
    sync
    before=$(sha256sum <"$watch")
    rc=0
    if [[ -z $during ]]; then
      "$QUARNO_BIN" -i "$input" -o "$out" >"$d/run.out" 2>"$d/run.err" || rc=$?
      caught=1
      break
    fi
    LD_PRELOAD=$SHIM QUARNO_TEST_SLOW=$input:20000 \
      "$QUARNO_BIN" -i "$input" -o "$out" -t jpg >"$d/run.out" 2>"$d/run.err" &
    pid=$!
    if run_during; then
      wait "$pid" || rc=$?
      pid="" caught=1
      break
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" || true
    pid=""
    release
    echo "$name: the run crossed the gap before it was stopped; again over a wider one"
  done
  if [[ -n $skip ]]; then echo "skipped $name: $skip"; release; continue; fi
  [[ -n $caught ]] || fail "$name: the run crossed even the widest gap before it could be stopped"
  sync
  ((rc == 1)) || { cat "$d/run.err" >&2; fail "$name: status $rc, expected 1"; }
  grep -qF "Error: $want" "$d/run.err" || { cat "$d/run.err" >&2; fail "$name: not the expected message"; }
  [[ $(sha256sum <"$watch") == "$before" ]] || fail "$name: the input's bytes changed"
  release
  echo "ok: $name"
done
