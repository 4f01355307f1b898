#!/usr/bin/env bash
# Drive upload benchmark against the loopback stand-in for Google.
#   bench/cloud_upload.sh [--files N] [--size BYTES] [--big BYTES] [--bin DIR]
# 1. N small files through the program's direct mode (6 workers), and the same
#    bytes through 6 parallel curl processes: wall times and their ratio.
# 2. One resumable upload of BYTES (default 2 GiB, from a sparse image): the
#    peak resident memory of the program and of curl.
set -euo pipefail
files=2000 size=4096 big=$((2 << 30)) bin=build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --big) big=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/port.fifo"
/usr/bin/python3 "$here/tests/tools/fake_google.py" --dir "$work/server" >"$work/port.fifo" &
server_pid=$!
read -r -t 30 _ port <"$work/port.fifo"
export CURL_CA_BUNDLE="$work/server/ca.pem" APPDATA="$work/appdata" BENCH_TOKEN=tok-test
mkdir -p "$APPDATA/Quarno"
host="127.0.0.1:$port"
printf '{"auth_host":"%s","token_host":"%s","userinfo_host":"%s","drive_host":"%s","upload_host":"%s"}\n' \
  "$host" "$host" "$host" "$host" "$host" >"$APPDATA/Quarno/google.json"

head -c $((files * size)) /dev/urandom >"$work/small.img"
prog=$("$bin/cloud_upload" --image "$work/small.img" --files "$files" --size "$size")
prog_secs=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$prog")

mkdir "$work/parts"
(cd "$work/parts" && split -b "$size" -a 6 -d "$work/small.img" p)
start=$(date +%s.%N)
find "$work/parts" -type f | xargs -P6 -I{} curl -q -4 -sS -o /dev/null -H "Authorization: Bearer tok-test" \
  -F 'metadata={"name":"baseline.bin","parents":["root"]};type=application/json' \
  -F 'file=@{};type=application/octet-stream' \
  "https://$host/upload/drive/v3/files?uploadType=multipart&supportsAllDrives=true&fields=id"
end=$(date +%s.%N)
base_secs=$(echo "$end - $start" | bc -l)
printf 'small files: %d x %d bytes: program %.2f s, 6 parallel curl %.2f s, ratio %.2f\n' \
  "$files" "$size" "$prog_secs" "$base_secs" "$(echo "$prog_secs / $base_secs" | bc -l)"
rm -rf "$work/parts" "$work/small.img" "$work/server/blobs"/*

truncate -s "$big" "$work/big.img"
bigrun=$("$bin/cloud_upload" --image "$work/big.img" --big "$big")
echo "resumable upload of $big bytes: $bigrun"
