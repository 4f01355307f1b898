#!/usr/bin/python3
"""How many of a generated volume's files a saved scan lists.

    count_listed.py SAVED_SCAN.json FILES

scale_image numbers its files 0..FILES-1 and puts the number in every name
(IMG_0000042.jpg, Gravacao 42.mp4, Documento de trabalho 000042.pdf), so the
numbers found in the saved scan's names say which files were listed, without
parsing a file of a gigabyte as one JSON document. Prints one line of
"key=value" figures: entries (all listed entries), listed (distinct files of
the volume among them), missing, and how many stand in the raw pass's folders
(/_NTFS_MFT, /_exFAT) instead of their own.
"""
import re
import sys

ENTRY = re.compile(rb'\{"id":\d+,"name":"(?:IMG_|Gravacao |Documento de trabalho )0*(\d+)\.[^"]*","folder":"([^"]*)"')


def main():
    path, files = sys.argv[1], int(sys.argv[2])
    seen = bytearray(files)
    entries = raw_folder = 0
    with open(path, "rb") as f:
        data = f.read()
    entries = sum(1 for _ in re.finditer(rb'\{"id":\d', data))  # the summary's "id" is a text
    for m in ENTRY.finditer(data):
        n = int(m.group(1))
        if n < files:
            seen[n] = 1
        if m.group(2) in (b"/_NTFS_MFT", b"/_exFAT"):
            raw_folder += 1
    listed = sum(seen)
    print("entries=%d listed=%d missing=%d raw_folder=%d" % (entries, listed, files - listed, raw_folder))


if __name__ == "__main__":
    main()
