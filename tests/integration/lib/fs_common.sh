# Sourced by the file-system scripts (tests/integration/fs_*.sh) after their
# `set -euo pipefail`: the checks and the scratch folder they all start with.

# need_tools TOOL...: skips the test unless every TOOL is installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
  done
}

# need_built PROGRAM...: the test programs of the build must be there.
need_built() {
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "FAIL: $tool was not built"; exit 1; }
  done
}

# need_fuse WHY: skips the test unless it runs as root (WHY says what for)
# and the FUSE device is there.
need_fuse() {
  [ "$(id -u)" = 0 ] || { echo "SKIP: $1"; exit 0; }
  [ -c /dev/fuse ] || { echo "SKIP: no /dev/fuse"; exit 0; }
}

# enter_work: makes a scratch folder $work the current folder, with UTF-8
# names. On exit whatever is mounted on $mnt ($work/mnt) is unmounted, the
# loop device in $loop (if any) detached, and $work removed.
enter_work() {
  work=$(mktemp -d)
  mnt=$work/mnt
  loop=
  trap leave_work EXIT
  cd "$work"
  export LC_ALL=C.UTF-8
}
leave_work() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$work"
}

# new_src SIZE: random bytes in a new file under $work/src, named in $f.
src_count=0
new_src() {
  src_count=$((src_count + 1))
  f=$work/src/$src_count
  head -c "$1" /dev/urandom >"$f"
}
