#!/usr/bin/env python3
"""Checks what quarno_fs_list printed for an image against what the test
wrote into it and against The Sleuth Kit's `fls -r -p`.

  fs_compare.py expect LISTING DUMPDIR MANIFEST
      MANIFEST lines: status<TAB>/folder/name<TAB>source file (or "-")
      Every manifest file must be listed once with that status, its size and
      (when a source file is given) exactly its bytes, read through its runs.
      A "deleted" file must have the single run (offset, size).
  fs_compare.py fls LISTING FLS_OUTPUT [--range LOW HIGH] [--case-folded-short-names]
      [--allow-missing PATH]...
      The set of (path, deleted) of regular files that fls shows (without
      '$' metadata and orphan entries) must equal ours (only our entries
      whose offset lies in [LOW, HIGH) when a range is given: one volume of
      a disk); differences must be covered by the named rules, and each is
      printed.
  fs_compare.py offsets LISTING LOW HIGH
      Every entry's offset and runs lie in [LOW, HIGH).
Exit status 0 when everything holds; each failure is printed.
"""
import json
import os
import re
import sys


def load_listing(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                entries.append(json.loads(line))
    return entries


def full_path(e):
    return e["folder"].rstrip("/") + "/" + e["name"]


def fail(msg):
    print("FAIL:", msg)
    return 1


def cmd_expect(listing, dumpdir, manifest):
    entries = load_listing(listing)
    by_path = {}
    for i, e in enumerate(entries):
        by_path.setdefault((full_path(e), e["status"]), []).append(i)
    bad = 0
    count = 0
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            status, path, src = line.split("\t")
            count += 1
            hits = by_path.get((path, status), [])
            if len(hits) != 1:
                bad += fail(f"{status} {path!r} listed {len(hits)} times")
                continue
            e = entries[hits[0]]
            if src != "-":
                data = open(src, "rb").read()
                if e["size"] != len(data):
                    bad += fail(f"{path!r}: size {e['size']} != {len(data)}")
                got = open(os.path.join(dumpdir, str(hits[0])), "rb").read()
                if got != data:
                    bad += fail(f"{path!r}: bytes read through its runs differ ({len(got)} bytes)")
            runs = e.get("runs", [])
            if runs and runs[0][0] != e["offset"]:
                bad += fail(f"{path!r}: offset is not the first run's")
            if sum(r[1] for r in runs) > e["size"]:
                bad += fail(f"{path!r}: runs cover more than the size")
            if status == "deleted" and runs != [[e["offset"], e["size"]]]:
                bad += fail(f"{path!r}: a deleted file must be one run of its size, got {runs}")
            if e["source_layer"] not in ("FAT32", "NTFS"):
                bad += fail(f"{path!r}: layer {e['source_layer']}")
    print(f"expect: {count} files checked, {bad} problems")
    return 1 if bad else 0


FLS_LINE = re.compile(r"^(?P<type>[-a-zA-Z]/[-a-zA-Z])\s+(?P<del>\*\s+)?(?P<inode>[0-9-]+)(\([a-z]+\))?:\t(?P<path>.*)$")


def load_fls(path):
    files = set()
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            m = FLS_LINE.match(line.rstrip("\n"))
            if not m or not m.group("type").endswith("/r"):
                continue
            p = "/" + m.group("path")
            parts = p.split("/")
            if any(part.startswith("$") for part in parts[1:]):
                continue  # volume metadata and the orphan folder
            if p.endswith(" (Volume Label Entry)"):
                continue  # a label is not a file: its entry is skipped by rule
            files.add((p, bool(m.group("del"))))
    return files


def short_name_shape(name):
    base, _, ext = name.partition(".")
    return 1 <= len(base) <= 8 and len(ext) <= 3 and name == name.upper()


def cmd_fls(listing, fls_out, rules):
    low, high = rules.get("range", (0, 1 << 64))
    ours = {(full_path(e), e["status"] == "deleted") for e in load_listing(listing) if low <= e["offset"] < high}
    theirs = load_fls(fls_out)
    only_ours = ours - theirs
    only_theirs = theirs - ours
    bad = 0
    explained = 0
    if "case" in rules:
        # 8.3 names: fls applies the lower-case flags, we keep the stored case.
        folded = {}
        for p, d in only_theirs:
            folded.setdefault((p.upper(), d), []).append((p, d))
        for p, d in sorted(only_ours):
            name = p.rsplit("/", 1)[1]
            match = folded.get((p.upper(), d))
            if match and short_name_shape(name):
                only_ours.discard((p, d))
                only_theirs.discard(match.pop())
                explained += 1
                print(f"explained (case flags not applied): {p}")
    for p in rules.get("missing", []):
        for d in (False, True):
            if (p, d) in only_theirs:
                only_theirs.discard((p, d))
                explained += 1
                print(f"explained (left out by rule): {p}")
    for p, d in sorted(only_ours):
        bad += fail(f"listed by us only: {p} deleted={d}")
    for p, d in sorted(only_theirs):
        bad += fail(f"listed by fls only: {p} deleted={d}")
    print(f"fls: {len(theirs)} files, {len(ours)} ours, {explained} differences explained, {bad} unexplained")
    return 1 if bad else 0


def cmd_offsets(listing, low, high):
    bad = 0
    for e in load_listing(listing):
        spans = e.get("runs") or [[e["offset"], e["size"]]]
        if not (low <= e["offset"] < high) or any(not (low <= o and o + n <= high) for o, n in spans):
            bad += fail(f"{full_path(e)}: outside [{low}, {high})")
    return 1 if bad else 0


def main(argv):
    if len(argv) >= 5 and argv[1] == "expect":
        return cmd_expect(argv[2], argv[3], argv[4])
    if len(argv) >= 4 and argv[1] == "fls":
        rules = {"missing": []}
        i = 4
        while i < len(argv):
            if argv[i] == "--case-folded-short-names":
                rules["case"] = True
                i += 1
            elif argv[i] == "--range" and i + 2 < len(argv):
                rules["range"] = (int(argv[i + 1]), int(argv[i + 2]))
                i += 3
            elif argv[i] == "--allow-missing" and i + 1 < len(argv):
                rules["missing"].append(argv[i + 1])
                i += 2
            else:
                print("unknown option", argv[i])
                return 2
        return cmd_fls(argv[2], argv[3], rules)
    if len(argv) == 5 and argv[1] == "offsets":
        return cmd_offsets(argv[2], int(argv[3]), int(argv[4]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
