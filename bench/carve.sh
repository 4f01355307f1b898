#!/usr/bin/env bash
# Carving throughput and yield, ours against the Debian carvers, in one table
# per image.
#
# Builds two raw images and measures each in turn:
#   sparse (default 4 GiB): mostly zeros and random noise, with real files of
#     every kind at sector-aligned offsets, some back to back, some between noise;
#   dense (default 1 GiB): media full of files: copies of real files of 4 KiB
#     to 20 MiB fill over 90 % of the sectors, half of them directly after the
#     previous one, with truncated copies among them.
# For each it warms the page cache, then times on the same image (cat and
# ours in rounds, one run of each per round; the peers after them):
#   cat IMAGE >/dev/null      the ceiling: reading the cached image
#   quarno -i IMAGE -o OUT    this project (quarno-dry: the same with --dry-run)
#   quarno-job                a desktop scan job on the image (tests/tools/engine_scan):
#                             no volume there, so its raw pass carves all the way
#   photorec, foremost, scalpel   (packages testdisk, foremost, scalpel)
# and prints for each its wall time (median of the runs), throughput, peak
# resident memory (GNU time) and how many of the image's embedded files it
# recovered byte-exact (sha256 against the image's manifest), then quarno's
# speed against cat (the median, over the rounds, of cat's time over ours in
# the same round) and against photorec, and how much of quarno's measuring ahead
# of need was thrown away. With --cpus "all 0,1" every table is repeated with
# all tools pinned to CPUs 0 and 1 (taskset).
#
# The peers search headers on 512-byte boundaries only (foremost -q,
# scalpel -q 512; photorec works in blocks anyway), which is what ours does
# and where every embedded file starts.
#
# Usage: bench/carve.sh [--size 4G] [--dense-size 1G] [--layout both|sparse|dense]
#                       [--files N] [--dense-files 44] [--runs 3] [--peer-runs 1] [--cpus "all 0,1"]
#                       [--no-peers] [--bin PATH] [--engine-scan PATH] [--work DIR] [--corpus DIR] [--keep]
#   --files is how many files the sparse image embeds; --dense-files how many
#   different files the dense one is packed with (copies of them fill it).
#   --size 256M --dense-size 64M --dense-files 16 --no-peers is the quick form for CI.
#   --corpus DIR keeps the generated files between runs (they take a while).
#   BENCH_DEBUG=1 in the environment prints each run's time as it ends.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
size=4G dense_size=1G dense_files=44 layout=both cpus=all files="" runs=3 peer_runs=1 peers=1 keep=0 work="" corpus=""
bin=${QUARNO_BIN:-$repo/build/src/quarno}
engine_scan=$repo/build/tests/tools/engine_scan/quarno_engine_scan
while (($#)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --dense-size) dense_size=$2; shift 2 ;;
    --layout) layout=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --dense-files) dense_files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --peer-runs) peer_runs=$2; shift 2 ;;
    --no-peers) peers=0; shift ;;
    --bin) bin=$2; shift 2 ;;
    --engine-scan) engine_scan=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -x $bin ]] || { echo "no quarno binary at $bin (build it, or give --bin)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "GNU time is needed (package time)" >&2; exit 2; }
case $layout in both|sparse|dense) ;; *) echo "--layout: both, sparse or dense" >&2; exit 2 ;; esac
py=$(command -v /usr/bin/python3 || command -v python3)

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/carve-bench.XXXXXX")
  ((keep)) || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
corpus=${corpus:-$work/corpus}
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory, load average $(cut -d" " -f1-3 /proc/loadavg)"

# build_image NAME SIZE [make_carve_image options...]: sets $img, $manifest,
# $image_bytes and $file_count, and describes the image in one line.
build_image() {
  local name=$1 bytes=$2; shift 2
  img=$work/$name.img
  manifest=$work/$name.json
  local t0 t1 kinds noise_bytes inside
  t0=$(date +%s.%N)
  "$py" "$repo/tests/fixtures/make_carve_image.py" --out "$img" --size "$bytes" --seed 1 \
    --corpus "$corpus" --manifest "$manifest" --jobs "$(nproc)" "$@"
  t1=$(date +%s.%N)
  read -r image_bytes file_count kinds noise_bytes inside <<<"$("$py" - "$manifest" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
inside = sum(f["length"] for f in m["files"]) + sum(t["length"] for t in m.get("truncated", []))
print(m["size"], len(m["files"]), len({f["kind"] for f in m["files"]}), sum(n for _o, n in m["noise"]), inside)
EOF
)"
  awk -v name="$name" -v img="$img" -v b="$image_bytes" -v n="$file_count" -v k="$kinds" -v z="$noise_bytes" \
    -v f="$inside" -v t="$(awk "BEGIN {print $t1 - $t0}")" \
    'BEGIN {printf "%s image: %s (%.0f bytes), %d whole files of %d kinds, %.0f %% of it inside files, %.0f MiB of noise; built in %.1f s\n",
            name, img, b, n, k, 100 * f / b, z / 1048576, t}'
}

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
declare -A wall_of walls_of rss_of
# run_once NAME OUTDIR COMMAND...: one run of COMMAND (fresh OUTDIR; "-" for
# none) under GNU time and the CPU list. Its wall time is the shell's clock
# around the run, in microseconds (GNU time gives hundredths: 8 % of cat's
# time on a cached 1 GiB image); GNU time gives the peak resident memory.
run_once() {
  local name=$1 out=$2; shift 2
  [[ $out != - ]] && rm -rf "$out"
  # Each run starts with nothing of earlier runs' output (or of the image
  # just built) still being written back to disk beside it.
  sync
  local t0 t1 wall kb
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time.txt" "${pin[@]}" "$@" >"$work/$name.log" 2>&1 ||
    { echo "$name failed; see $work/$name.log" >&2; tail -5 "$work/$name.log" >&2; return 1; }
  t1=$EPOCHREALTIME
  wall=$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN {printf "%.4f", b - a}')
  read -r kb <"$work/time.txt"
  walls_of[$name]+="$wall "
  if [[ -n ${BENCH_DEBUG:-} ]]; then echo "  $name $wall" >&2; fi
  if ((kb > ${rss_of[$name]:-0})); then rss_of[$name]=$kb; fi
}

# summarise NAME OUTDIR: the table row of NAME's runs: the median wall time,
# the largest peak RSS, and the byte-exact count of the last run.
summarise() {
  local name=$1 out=$2 median
  median=$(printf '%s\n' ${walls_of[$name]} | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  wall_of[$name]=$median
  local exact="-"
  [[ $out != - ]] && exact="$(exact_count "$out")/$file_count"
  rows+=("$(awk -v name="$name" -v wall="$median" -v bytes="$image_bytes" -v kb="${rss_of[$name]}" -v exact="$exact" \
    'BEGIN {printf "%-10s %9.3f %10.0f %10.1f %11s", name, wall, bytes / 1048576 / (wall > 0 ? wall : 0.01), kb / 1024, exact}')")
}

# measure NAME RUNS OUTDIR COMMAND...: RUNS runs of COMMAND in a row, then its row.
measure() {
  local name=$1 n=$2 out=$3 r; shift 3
  for ((r = 0; r < n; r++)); do run_once "$name" "$out" "$@" || return 1; done
  summarise "$name" "$out"
}

# ratio_to_cat NAME: NAME's speed against cat's as the median, over the rounds,
# of cat's time over NAME's in the same round (machine load that comes and
# goes touches both sides of a round alike).
ratio_to_cat() {
  awk -v c="${walls_of[cat]}" -v q="${walls_of[$1]}" 'BEGIN {
    n = split(c, cs, " "); split(q, qs, " ");
    for (i = 1; i <= n; i++) r[i] = 100 * cs[i] / (qs[i] > 0 ? qs[i] : 0.001);
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
    printf "%.0f", r[int((n + 1) / 2)] }'
}

# bench_image CPUS: the table for the current image, every tool pinned to
# CPUS (or free with "all").
bench_image() {
  local cpu_list=$1
  pin=()
  [[ $cpu_list != all ]] && pin=(taskset -c "$cpu_list")
  rows=()
  wall_of=()
  # Warm the page cache so that every tool reads from memory, not from disk.
  cat "$img" >/dev/null
  cat "$img" >/dev/null

  # cat and ours take turns, a round at a time, so that each round compares
  # them under the same load. Into /dev/null itself: the log file that takes
  # every tool's output would make cat a copy of the image, not a read of it.
  local r ours=(quarno quarno-dry)
  if [[ -x $engine_scan ]]; then ours+=(quarno-job); fi
  walls_of=()
  rss_of=()
  for ((r = 0; r < runs; r++)); do
    run_once cat - sh -c 'exec cat "$1" >/dev/null' sh "$img"
    run_once quarno "$work/out-quarno" "$bin" -i "$img" -o "$work/out-quarno"
    run_once quarno-dry - "$bin" -i "$img" -o "$work/out-quarno-dry" --dry-run
    if [[ -x $engine_scan ]]; then run_once quarno-job - "$engine_scan" "$img"; fi
  done
  summarise cat -
  summarise quarno "$work/out-quarno"
  summarise quarno-dry -
  if [[ -x $engine_scan ]]; then summarise quarno-job -; fi
  # How much measuring ahead of need was thrown away (one more dry run).
  QUARNO_LOG=quarno::scan=debug "${pin[@]}" "$bin" -i "$img" -o "$work/out-quarno-dry" --dry-run 2>&1 >/dev/null |
    grep -o 'medição antecipada.*' | sed 's/^/quarno: /' >"$work/ahead.txt" || true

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
  # Free memory is shown too: once the page cache fills it, every page the
  # writes take must first be reclaimed, and the full runs slow down.
  echo "CPUs: $cpu_list; load average $(cut -d" " -f1-3 /proc/loadavg); $(awk '/MemFree/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) of memory free"
  printf '%-10s %9s %10s %10s %11s\n' tool "wall s" "MiB/s" "peak MiB" "byte-exact"
  printf '%s\n' "${rows[@]}"
  local name
  for name in "${ours[@]}"; do
    awk -v n="$name" -v q="${wall_of[$name]}" -v c="$(ratio_to_cat "$name")" -v p="${wall_of[photorec]:-}" \
      'BEGIN {q = q > 0 ? q : 0.01; printf "%s: %s %% of cat (median of the rounds)", n, c;
              if (p != "") printf ", %.1fx photorec", p / q; printf "\n"}'
  done
  cat "$work/ahead.txt"
}

if [[ $layout != dense ]]; then
  build_image sparse "$size" ${files:+--files "$files"}
  for c in $cpus; do bench_image "$c"; done
fi
if [[ $layout != sparse ]]; then
  echo
  build_image dense "$dense_size" --dense --files "$dense_files"
  for c in $cpus; do bench_image "$c"; done
fi
