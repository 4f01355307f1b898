#!/usr/bin/env bash
# foremost (a long-standing Debian carver) on the same image as ours: every
# corpus file lying contiguous in the image (top-level files and files stored
# inside them) that foremost recovers byte-exact, we must recover byte-exact
# too, unless a rule of ours explains the miss, and then the explanation is
# checked, not assumed. The one such rule here: a file stored inside a file
# that we carve complete is not carved again (the container's report row must
# be there, complete and whole).
set -euo pipefail
source "$(dirname "$0")/lib/carve_common.sh" foremost

"$py" "$fixtures/make_carve_image.py" --out "$tmp/p.img" --size 48M --files 50 --seed 23 --corpus "$corpus"
before=$(sha256sum <"$tmp/p.img")
"$QUARNO_BIN" -i "$tmp/p.img" -o "$tmp/ours" >"$tmp/ours.txt" 2>"$tmp/ours.err" || { cat "$tmp/ours.err" >&2; fail "our run failed"; }
# Every built-in kind, headers searched at every byte (its strongest mode), quiet.
foremost -Q -t all -i "$tmp/p.img" -o "$tmp/foremost" >"$tmp/foremost.txt" 2>&1 || fail "foremost failed"
[[ $(sha256sum <"$tmp/p.img") == "$before" ]] || fail "the source image was modified"

"$py" - "$tmp/p.img.json" "$tmp/ours" "$tmp/foremost" <<'EOF'
import csv, hashlib, json, pathlib, sys

manifest, ours, theirs = json.load(open(sys.argv[1])), pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
image = open(manifest["image"], "rb")

# Every contiguous corpus file in the image: the top-level ones and the ones
# stored inside them, each with the file it lies in (if any).
corpus = {}
for f in manifest["files"]:
    if not f["plain"]:
        continue
    corpus.setdefault(f["sha256"], (f["name"], f["offset"], f["length"], None))
    for inner in f["inner"]:
        image.seek(f["offset"] + inner["at"])
        digest = hashlib.sha256(image.read(inner["length"])).hexdigest()
        corpus.setdefault(digest, (f"{f['name']}+{inner['at']}", f["offset"] + inner["at"], inner["length"], f))

def digests(folder, skip):
    return {hashlib.sha256(p.read_bytes()).hexdigest() for p in folder.rglob("*")
            if p.is_file() and p.name not in skip}

got_ours = digests(ours, {"report.csv"}) & corpus.keys()
got_theirs = digests(theirs, {"audit.txt"}) & corpus.keys()
rows = {int(r["offset"]): r for r in csv.DictReader(open(ours / "report.csv"))}

problems, explained = [], []
for digest in sorted(got_theirs - got_ours, key=lambda d: corpus[d][1]):
    name, offset, length, container = corpus[digest]
    row = rows.get(container["offset"]) if container else None
    if row and row["status"] == "ok" and int(row["tamanho"]) == container["length"]:
        explained.append(f"{name}: stored inside {container['name']}, which was carved complete")
    else:
        problems.append(f"{name} ({length} bytes at {offset:#x}): foremost recovers it byte-exact, we do not")

top = sum(1 for f in manifest["files"] if f["plain"])
print(f"corpus files in the image: {len(corpus)} ({top} top-level); byte-exact: ours {len(got_ours)}, "
      f"foremost {len(got_theirs)}")
for line in explained:
    print("  explained:", line)
for line in problems:
    print("  MISSED:", line, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
echo "carve vs foremost: ok"
