#!/usr/bin/env python3
"""Writes a small raw image holding a few real files at sector-aligned
offsets, with zeros and noise between them, for comparing two carving runs.

Usage: make_carve_image.py IMAGE
Prints one line per file placed: "kind offset length".
"""
import io
import random
import struct
import sys
import zipfile
import zlib

SECTOR = 512
MIB = 1 << 20


def png_bytes(width=24, height=16):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(
        b"\x00" + bytes(v for x in range(width) for v in (x * 10 % 256, y * 15 % 256, (x ^ y) * 7 % 256))
        for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def pdf_bytes():
    stream = b"BT /F1 18 Tf 40 100 Td (Relatorio de teste) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def zip_bytes():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("leia-me.txt", (2024, 5, 1, 12, 0, 0)),
                   "arquivo de teste\n" * 20, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("dados/valores.csv", (2024, 5, 1, 12, 0, 0)),
                   "".join(f"{i},{i * i}\n" for i in range(200)), compress_type=zipfile.ZIP_STORED)
    return buf.getvalue()


def big_zip_bytes(rng):
    # Over 1 MiB, so that a 1 MB cap on carved files cuts it.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("grande.bin", (2024, 5, 1, 12, 0, 0)), rng.randbytes(1200 * 1024),
                   compress_type=zipfile.ZIP_STORED)
    return buf.getvalue()


def text_bytes():
    lines = [f"Linha {i:03d}: registro de teste do recorte de arquivos de texto simples." for i in range(60)]
    return ("\n".join(lines) + "\n").encode("ascii")


def main():
    path = sys.argv[1]
    noise = random.Random(20240501)
    # Big enough for three read chunks, with the ZIP straddling the point
    # where one chunk's examined range hands over to the next.
    stride = 0x3F0000
    files = [("png", 8 * SECTOR, png_bytes()),
             ("pdf", 64 * SECTOR, pdf_bytes()),
             ("zip", stride - 2 * SECTOR, zip_bytes()),
             ("txt", 6 * MIB + SECTOR, text_bytes()),
             ("zip", 7 * MIB + 64 * 1024, big_zip_bytes(noise)),
             ("png", 9 * MIB - 16 * SECTOR, png_bytes(40, 30))]
    image = bytearray(9 * MIB)
    # Noise between the files, never on a sector start that could pass for a
    # signature: the first byte of each noisy sector is kept 0.
    for start in (20 * SECTOR, 40 * SECTOR, 2 * MIB, stride + 8 * SECTOR, 7 * MIB):
        for s in range(start, start + 8 * SECTOR, SECTOR):
            image[s + 1:s + SECTOR] = noise.randbytes(SECTOR - 1)
    for kind, offset, data in files:
        end = offset + len(data)
        assert end <= len(image) and not any(image[offset:end]), kind
        image[offset:end] = data
        print(kind, offset, len(data))
    with open(path, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
