#!/usr/bin/env bash
# Carving throughput and yield, ours against the Debian carvers, in one table.
#
# Builds a raw image (default 4 GiB: mostly zeros and random noise, with real
# files of every kind at sector-aligned offsets, some back to back, some
# between noise), warms the page cache, then times on the same image:
#   cat IMAGE >/dev/null      the ceiling: reading the cached image
#   quarno -i IMAGE -o OUT    this project
#   photorec, foremost, scalpel   (packages testdisk, foremost, scalpel)
# and prints for each its wall time (median of the runs), throughput, peak
# resident memory (GNU time) and how many of the image's embedded files it
# recovered byte-exact (sha256 against the image's manifest).
#
# The peers search headers on 512-byte boundaries only (foremost -q,
# scalpel -q 512; photorec works in blocks anyway), which is what ours does
# and where every embedded file starts.
#
# Usage: bench/carve.sh [--size 4G] [--files N] [--runs 3] [--peer-runs 1]
#                       [--no-peers] [--bin PATH] [--work DIR] [--corpus DIR] [--keep]
#   --size 256M --no-peers is the quick form for CI (well under a minute).
#   --corpus DIR keeps the generated files between runs (they take a while).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
size=4G files="" runs=3 peer_runs=1 peers=1 keep=0 work="" corpus=""
bin=${QUARNO_BIN:-$repo/build/src/quarno}
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --peer-runs) peer_runs=$2; shift 2 ;;
    --no-peers) peers=0; shift ;;
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -x $bin ]] || { echo "no quarno binary at $bin (build it, or give --bin)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (package time)" >&2; exit 2; }
py=$(command -v /usr/bin/python3 || command -v python3)

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/carve-bench.XXXXXX")
  ((keep)) || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
corpus=${corpus:-$work/corpus}
img=$work/bench.img
manifest=$work/bench.json

t0=$(date +%s.%N)
"$py" "$repo/tests/fixtures/make_carve_image.py" --out "$img" --size "$size" ${files:+--files "$files"} --seed 1 \
  --corpus "$corpus" --manifest "$manifest" --jobs "$(nproc)"
t1=$(date +%s.%N)
read -r image_bytes file_count kinds noise_bytes <<<"$("$py" - "$manifest" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
print(m["size"], len(m["files"]), len({f["kind"] for f in m["files"]}), sum(n for _o, n in m["noise"]))
EOF
)"
awk -v img="$img" -v b="$image_bytes" -v n="$file_count" -v k="$kinds" -v z="$noise_bytes" -v t="$(awk "BEGIN {print $t1 - $t0}")" \
  'BEGIN {printf "image: %s (%.0f bytes), %d files of %d kinds, %.0f MiB of noise; built in %.1f s\n", img, b, n, k, z / 1048576, t}' 
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory, load average $(cut -d" " -f1-3 /proc/loadavg)"

# Warm the page cache so that every tool reads from memory, not from disk.
cat "$img" >/dev/null
cat "$img" >/dev/null

# exact_count DIR: how many of the manifest's files appear byte-exact in DIR.
# Only files whose size is one of the embedded lengths are hashed.
exact_count() {
  "$py" - "$manifest" "$1" <<'EOF'
import collections, hashlib, json, os, sys
files = json.load(open(sys.argv[1]))["files"]
lengths = {f["length"] for f in files}
found = collections.Counter()
for root, _dirs, names in os.walk(sys.argv[2]):
    for name in names:
        path = os.path.join(root, name)
        if os.path.islink(path) or os.path.getsize(path) not in lengths:
            continue
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        found[h.hexdigest()] += 1
want = collections.Counter(f["sha256"] for f in files)
print(sum(min(n, found[d]) for d, n in want.items()))
EOF
}

rows=()
# measure NAME RUNS OUTDIR COMMAND...: runs COMMAND RUNS times (fresh OUTDIR
# each time) under GNU time; keeps the median wall time, the largest peak
# RSS, and the byte-exact count of the last run's output.
measure() {
  local name=$1 n=$2 out=$3; shift 3
  local walls=() rss=0 r
  for ((r = 0; r < n; r++)); do
    rm -rf "$out"
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/$name.log" 2>&1 ||
      { echo "$name failed; see $work/$name.log" >&2; tail -5 "$work/$name.log" >&2; return 1; }
    local wall kb
    read -r wall kb <"$work/time.txt"
    walls+=("$wall")
    if ((kb > rss)); then rss=$kb; fi
  done
  local median
  median=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  local exact="-"
  [[ $out != - ]] && exact=$(exact_count "$out")
  [[ $exact != - ]] && exact="$exact/$file_count"
  rows+=("$(awk -v name="$name" -v wall="$median" -v bytes="$image_bytes" -v kb="$rss" -v exact="$exact" \
    'BEGIN {printf "%-10s %9.2f %10.0f %10.1f %11s", name, wall, bytes / 1048576 / (wall > 0 ? wall : 0.01), kb / 1024, exact}')")
}

measure cat "$runs" - cat "$img"
measure quarno "$runs" "$work/out-quarno" "$bin" -i "$img" -o "$work/out-quarno"

if ((peers)); then
  if command -v photorec >/dev/null; then
    # photorec takes its whole dialogue as one /cmd string and writes its log
    # into the current folder.
    # shellcheck disable=SC2016  # expanded by the inner shell
    measure photorec "$peer_runs" "$work/out-photorec" bash -c \
      'mkdir -p "$1" && cd "$1" && exec photorec /log /d "$1/recup" /cmd "$2" partition_none,fileopt,everything,enable,search' \
      _ "$work/out-photorec" "$img"
  else echo "photorec not installed (package testdisk): skipped"; fi
  if command -v foremost >/dev/null; then
    measure foremost "$peer_runs" "$work/out-foremost" foremost -q -Q -t all -i "$img" -o "$work/out-foremost"
  else echo "foremost not installed: skipped"; fi
  if command -v scalpel >/dev/null; then
    # Debian's scalpel.conf enables nothing; these are the kinds it can
    # describe by header (and footer where the format has a fixed one).
    cat >"$work/scalpel.conf" <<'EOF'
jpg   y 20000000 \xff\xd8\xff  \xff\xd9
png   y 20000000 \x89PNG\x0d\x0a\x1a\x0a  IEND\xae\x42\x60\x82
pdf   y 20000000 %PDF-  %%EOF\x0a
zip   y 20000000 PK\x03\x04  PK\x05\x06
rar   y 20000000 Rar!\x1a\x07\x01\x00  \x1d\x77\x56\x51\x03\x05\x04\x00
rar   y 20000000 Rar!\x1a\x07\x00  \xc4\x3d\x7b\x00\x40\x07\x00
mp4   y 2000000  \x00\x00\x00?ftyp
mp3   y 2000000  ID3
xml   y 500000   <?xml
EOF
    measure scalpel "$peer_runs" "$work/out-scalpel" scalpel -q 512 -c "$work/scalpel.conf" -o "$work/out-scalpel" "$img"
  else echo "scalpel not installed: skipped"; fi
fi

echo
printf '%-10s %9s %10s %10s %11s\n' tool "wall s" "MiB/s" "peak MiB" "byte-exact"
printf '%s\n' "${rows[@]}"
