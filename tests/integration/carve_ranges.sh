#!/usr/bin/env bash
# The scanned range through the real binary: a start offset off the sector
# grid starts at the sector below it (the file there is the report's first);
# --max-scan-size stops the scan but not a file whose first sector lies inside
# the range and which runs past it (the signature test sees only the range's
# bytes, so the whole first sector is given); both together; a scan size near
# 2^64 scans to the end.
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh"
check() { "$py" "$fixtures/check_carve_output.py" --out "$out" --stdout "$out.txt" "$@" || fail "run $n ($*): output check failed"; }

"$py" "$fixtures/make_carve_image.py" --out "$tmp/r.img" --size 24M --files 24 --seed 5 --corpus "$corpus"
m="$tmp/r.img.json"
# Two files to cut at: j in the first half, k in the second, each longer than
# a few sectors (so that k runs past a range that ends after its first sector).
read -r j k <<<"$("$py" - "$m" <<'EOF'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
big = [f["offset"] for f in files if f["length"] > 4096 and f["offset"] > 0]
print(big[len(big) // 4], big[3 * len(big) // 4])
EOF
)"

start=$((j + 100))
carve "$tmp/r.img" --start-offset "$start"
check --manifest "$m" --from "$start"
head -2 "$out/report.csv" | tail -1 | grep -q "^1,[a-z0-9]*,$j,$(printf '%#x' "$j")," ||
  fail "the file at the sector below the start offset ($j) is not the first row"

carve "$tmp/r.img" --max-scan-size $((k + 512))
check --manifest "$m" --to $((k + 512))
tail -1 "$out/report.csv" | grep -q ",$k,$(printf '%#x' "$k"),[0-9]*,ok," ||
  fail "the file in the last scanned sector ($k) is not complete"

carve "$tmp/r.img" --start-offset "$start" -s $((k + 512 - start))
check --manifest "$m" --from "$start" --to $((k + 512))

carve "$tmp/r.img" --start-offset 100 --max-scan-size 18446744073709551615
check --manifest "$m"
echo "carve ranges: ok"
