"""Helpers for the scan engine's shell tests: read the JSON that
quarno_engine_scan prints, read an entry's bytes back from the image, and
compare a saved scan with the job it came from."""
import json
import os
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(cond, message):
    if not cond:
        fail(message)


def entry_bytes(image, entry):
    """The entry's bytes: its runs joined, or `size` bytes from its offset."""
    with open(image, "rb") as f:
        runs = entry.get("runs") or [[entry["offset"], entry["size"]]]
        out = bytearray()
        for off, length in runs:
            f.seek(off)
            out += f.read(length)
    return bytes(out)


def check_common(job):
    """What every finished job shows: numbered entries, counts, end figures."""
    ids = [e["id"] for e in job["entries"]]
    expect(ids == list(range(1, len(ids) + 1)), "ids are not 1..n in order: %s" % ids)
    expect(job["fs_count"] == len(ids), "fs_count %d for %d entries" % (job["fs_count"], len(ids)))
    expect(job["carved_count"] == 0, "carved_count is not 0")
    # A file is listed once; only a deleted file and the live one that took
    # over its clusters may start at the same place.
    for deleted in (True, False):
        offsets = [e["offset"] for e in job["entries"] if (e["status"] == "deleted") == deleted]
        expect(len(set(offsets)) == len(offsets), "two entries share an offset")
    expect(job["threads_left"] in (0, -1), "threads left behind: %s" % job["threads_left"])
    expect(job["progress_monotone"], "progress went backwards")
    if job["status"] == "done":
        expect(job["message"] == "Concluído", "message " + job["message"])
        expect(job["scanned_bytes"] == job["total_bytes"], "scanned %d of %d" % (job["scanned_bytes"], job["total_bytes"]))
        expect(job["eta_secs"] == 0, "eta at the end: %s" % job["eta_secs"])


def check_saved(job, appdata):
    """The saved scan holds the job's summary and entries, in that form."""
    path = os.path.join(appdata, "Quarno", "history", job["id"] + ".json")
    if not job["entries"]:
        expect(not os.path.exists(path), "a scan without entries was saved")
        return
    text = open(path, encoding="utf-8").read()
    saved = json.loads(text)
    expect(text == json.dumps(saved, separators=(",", ":"), ensure_ascii=False), "saved scan is not compact JSON")
    expect(list(saved) == ["meta", "entries"], "saved keys %s" % list(saved))
    meta = saved["meta"]
    keys = ["id", "created_at", "device_path", "exts_label", "total_bytes", "scanned_bytes", "fs_count",
            "carved_count", "elapsed_secs"]
    expect(list(meta) == keys, "meta keys %s" % list(meta))
    for k in keys:
        if k != "created_at":
            expect(meta[k] == job[k], "saved %s %r, job %r" % (k, meta[k], job[k]))
    expect(saved["entries"] == job["entries"], "saved entries differ from the job's")
