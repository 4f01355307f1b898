"""A small FAT32 disk image for the page's end-to-end tests.

Real files of the previewed kinds (ImageMagick, ghostscript, ffmpeg, zipfile,
through the carving corpus's recipes) are copied in by mtools, one of them is
deleted, and one file is named with markup characters. FAT long names may not
hold "<" or ">", so that name is written with stand-ins and the two characters
are put into its long-name entries afterwards (the entries' checksum covers the
short name only). Zeros follow the volume, so that the scan's raw pass has
something to read after it.

build_image(folder) -> dict with "image" and "files": one record per file
(folder, name, source path of its bytes, status, kind).
"""

from __future__ import annotations

import struct
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))
import carve_corpus  # noqa: E402

MARKUP_NAME = "<img src=x onerror=window.pwned=1>.txt"
MARKUP_MEMBER = "<img src=x onerror=window.pwned=2>.txt"
# Stand-ins for "<" and ">": no other long name in the root folder has them.
STAND_IN = {"<": "Q", ">": "R"}
IMAGE_MIB = 256
VOLUME_KIB = 65536

# (folder, name, corpus recipe or None for text written here, kind)
FILES = [
    ("/Fotos", "praia do sol.jpg", "jpg_medium", "jpg"),
    ("/Fotos", "logo-quarno.png", "png_small", "png"),
    ("/Docs", "relatorio-2024.pdf", "pdf_pages", "pdf"),
    ("/Docs", "notas da reuniao.txt", "txt_prose", "txt"),
    ("/Docs", "carta-oficial.docx", "docx_minimal", "docx"),
    ("/Docs", "planilha de custos.xlsx", "xlsx_minimal", "xlsx"),
    ("/Midia", "video-curto.mp4", "mp4_testsrc", "mp4"),
    ("/Midia", "tom-440hz.mp3", "mp3_sine", "mp3"),
    ("/Arquivos", "pacote-arquivos.zip", None, "zip"),
]
DELETED = ("/Docs", "arquivo apagado.txt")


def run(args: list[str], **kw) -> None:
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def stand_in(name: str) -> str:
    return "".join(STAND_IN.get(c, c) for c in name)


def root_dir_offset(image: Path) -> tuple[int, int]:
    """Byte offset and size of the root folder's first cluster."""
    with open(image, "rb") as f:
        bpb = f.read(512)
    bps = struct.unpack_from("<H", bpb, 11)[0]
    spc = bpb[13]
    reserved = struct.unpack_from("<H", bpb, 14)[0]
    fats = bpb[16]
    fat_sectors = struct.unpack_from("<I", bpb, 36)[0]
    root_cluster = struct.unpack_from("<I", bpb, 44)[0]
    data = (reserved + fats * fat_sectors) * bps
    return data + (root_cluster - 2) * spc * bps, spc * bps


def put_markup_into_long_names(image: Path) -> None:
    offset, size = root_dir_offset(image)
    with open(image, "r+b") as f:
        f.seek(offset)
        cluster = bytearray(f.read(size))
        back = {v.encode("utf-16-le"): k.encode("utf-16-le") for k, v in STAND_IN.items()}
        patched = 0
        for at in range(0, size, 32):
            entry = cluster[at:at + 32]
            if entry[0] in (0x00, 0xE5) or entry[11] != 0x0F:
                continue
            # The 13 name units of a long-name entry sit at these offsets.
            for unit in [*range(1, 11, 2), *range(14, 26, 2), *range(28, 32, 2)]:
                pair = bytes(entry[unit:unit + 2])
                if pair in back:
                    cluster[at + unit:at + unit + 2] = back[pair]
                    patched += 1
        assert patched == 2, f"expected two stand-ins in the root's long names, found {patched}"
        f.seek(offset)
        f.write(cluster)


def zip_with_markup_member(out: Path) -> None:
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo(MARKUP_MEMBER, (2024, 1, 2, 3, 4, 6)), b"member text\n")
        z.writestr(zipfile.ZipInfo("leia-me.txt", (2024, 1, 2, 3, 4, 6)), b"hello\n")


def build_image(folder: Path) -> dict:
    folder.mkdir(parents=True, exist_ok=True)
    corpus_dir = folder / "corpus"
    built = carve_corpus.build(corpus_dir, only={r for _, _, r, _ in FILES if r}, jobs=2)
    by_recipe = {b["name"]: Path(b["path"]) for b in built}

    src = folder / "src"
    src.mkdir(exist_ok=True)
    files = []
    for dir_name, name, recipe, kind in FILES:
        if recipe:
            path = by_recipe[recipe]
        else:
            path = src / name
            zip_with_markup_member(path)
        files.append({"folder": dir_name, "name": name, "path": str(path), "status": "active", "kind": kind})
    markup = src / "markup.txt"
    markup.write_bytes(b"texto de um arquivo cujo nome tem marcacao\n")
    files.insert(0, {"folder": "", "name": MARKUP_NAME, "path": str(markup), "status": "active", "kind": "txt"})
    gone = src / "arquivo apagado.txt"
    gone.write_bytes(b"conteudo apagado mas ainda no disco\n" * 20)

    image = folder / "disco.img"
    image.unlink(missing_ok=True)
    run(["mkfs.fat", "-C", "-F", "32", "--invariant", "-n", "QUARNO", str(image), str(VOLUME_KIB)])
    env = {"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"}
    # The markup-named file goes first, so its entries sit in the root's first cluster.
    run(["mcopy", "-i", str(image), str(markup), "::/" + stand_in(MARKUP_NAME)], env=env)
    for dir_name in sorted({f["folder"] for f in files if f["folder"]}):
        run(["mmd", "-i", str(image), "::" + dir_name], env=env)
    for f in files[1:]:
        run(["mcopy", "-i", str(image), f["path"], "::" + f["folder"] + "/" + f["name"]], env=env)
    run(["mcopy", "-i", str(image), str(gone), "::" + DELETED[0] + "/" + DELETED[1]], env=env)
    run(["mdel", "-i", str(image), "::" + DELETED[0] + "/" + DELETED[1]], env=env)
    files.append({"folder": DELETED[0], "name": DELETED[1], "path": str(gone), "status": "deleted", "kind": "txt"})
    put_markup_into_long_names(image)
    run(["fsck.fat", "-n", str(image)])
    with open(image, "r+b") as f:
        f.truncate(IMAGE_MIB * 1024 * 1024)
    return {"image": str(image), "files": files}


if __name__ == "__main__":
    import json
    print(json.dumps(build_image(Path(sys.argv[1])), indent=1))
