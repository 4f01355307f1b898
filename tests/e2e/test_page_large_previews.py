"""Files larger than what a preview reads of them (pictures and other kinds
3 MiB, PDF, video and audio 6 MiB, text 256 KiB): the preview box says that
only the file's start was read and never calls the intact file damaged; a
start that cannot be shown alone (a video whose index sits at its end) says
so instead of a broken player. Files under the caps show as before."""
import os
import shutil
import subprocess
from pathlib import Path

import page_e2e as p
import quarno_e2e as q

MiB = 1024 * 1024
BOX = "document.getElementById('previewBox')"
PARTIAL = "Prévia parcial: só o início do arquivo foi lido ("
UNSHOWN = "Prévia indisponível: só o início do arquivo foi lido ("
DAMAGED = ("Clusters sobrescritos", "dados danificados", "Não foi possível")
# The opacity of the preview's picture a quarter of the way down, drawn small.
PAINTED_NEAR_TOP = ("(i => { const c = document.createElement('canvas'); c.width = c.height = 16;"
                    " const g = c.getContext('2d'); g.drawImage(i, 0, 0, 16, 16);"
                    " return g.getImageData(8, 4, 1, 1).data[3]; })(%s.querySelector('img'))")


def noise_pdf(path, side):
    """A one-page PDF drawing an uncompressed side x side picture of noise:
    its cross-reference table sits past the first 6 MiB."""
    pixels = os.urandom(side * side * 3)
    draw = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (side, side)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R >> >>"
        b" /Contents 5 0 R >>" % (side, side),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
        b" /Length %d >>\nstream\n" % (side, side, len(pixels)) + pixels + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    Path(path).write_bytes(out)


class PageLargePreviews(p.PageTest):
    def setUp(self):
        super().setUp()
        for tool in ("mkfs.fat", "mcopy", "convert-im6.q16", "ffmpeg"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        work = Path(self.tmp) / "grandes"
        work.mkdir()
        run = lambda *a: subprocess.run(a, check=True, capture_output=True, timeout=120)
        ff = ["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1"]
        run("convert-im6.q16", "-size", "2400x2400", "xc:gray", "+noise", "Random", "-quality", "95",
            str(work / "foto grande.jpg"))
        run("convert-im6.q16", "-size", "1400x1400", "xc:gray", "+noise", "Random", str(work / "mapa grande.png"))
        noise_pdf(work / "manual grande.pdf", 1600)
        # The movie box goes last (ffmpeg's default): the first 6 MiB hold no index.
        run(*ff, "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "6", "-c:v", "mpeg4", "-q:v", "1",
            str(work / "filme grande.mp4"))
        run(*ff, "-f", "lavfi", "-i", "sine=frequency=440:duration=200", "-b:a", "320k",
            str(work / "musica longa.mp3"))
        (work / "texto longo.txt").write_bytes(b"linha de texto comprida o bastante\n" * 12000)
        (work / "texto curto.txt").write_bytes(b"um texto inteiro\n")
        self.sizes = {f.name: f.stat().st_size for f in work.iterdir()}
        caps = {".jpg": 3 * MiB, ".png": 3 * MiB, ".pdf": 6 * MiB, ".mp4": 6 * MiB, ".mp3": 6 * MiB,
                ".txt": 256 * 1024}
        for name, size in self.sizes.items():
            if name != "texto curto.txt":
                self.assertGreater(size, caps[Path(name).suffix], name)
        self.image = os.path.join(self.tmp, "grandes.img")
        env = dict(self.env, MTOOLS_SKIP_CHECK="1")
        run("mkfs.fat", "-C", "-F", "32", "--invariant", "-n", "GRANDES", self.image, str(96 * 1024))
        for f in sorted(work.iterdir()):
            subprocess.run(["mcopy", "-i", self.image, str(f), "::/" + f.name], env=env, check=True, timeout=60)

    def preview(self, d, name):
        """Opens the file's preview and waits until the box has its answer."""
        self.row_cell(d, name, 2).click()
        return self.wait_js(d, "(() => { const b = " + BOX + "; const t = b.textContent;"
                               " if (t === 'Carregando preview...') return null;"
                               " return {text: t.slice(0, 300), tags: [...b.children].map(c => c.tagName.toLowerCase()),"
                               " note: (b.querySelector('.partial-note') || {}).textContent || null}; })()",
                            20, "the preview of " + name)

    def test_a_large_file_previews_its_start_and_says_so(self):
        with self.page() as d:
            self.sign_in_if_asked(d)
            self.js(d, "(preferredDest = 'local', setPreset(ALL_EXTS), startScan(arguments[0]), true)", self.image)
            self.wait_js(d, "scanStatus === 'done'", 120, "the scan to end")
            q.wait_until(lambda: len(self.js(d, "visibleFiles")) == len(self.sizes), 30, what="every file listed")

            for name, tag in (("foto grande.jpg", "img"), ("mapa grande.png", "img"),
                              ("manual grande.pdf", "iframe"), ("musica longa.mp3", "audio"),
                              ("texto longo.txt", "pre")):
                got = self.preview(d, name)
                cap = 256 * 1024 if tag == "pre" else 6 * MiB if tag in ("iframe", "audio") else 3 * MiB
                with self.subTest(name):
                    self.assertEqual(got["tags"], ["div", tag], got)
                    self.assertEqual(got["note"], PARTIAL + self.js(d, "fmtBytes(arguments[0]) + ' de ' + "
                                                                       "fmtBytes(arguments[1])", cap, self.sizes[name])
                                     + "); o que não aparece aqui não indica dano — recupere o arquivo para vê-lo "
                                       "inteiro.")
                    if tag == "img":
                        self.assertGreater(self.js(d, BOX + ".querySelector('img').naturalWidth"), 0)
                    if name.endswith(".jpg"):
                        # The rows that arrived are painted (a JPEG cut short painted nothing);
                        # a busy machine decodes the picture late.
                        self.wait_js(d, PAINTED_NEAR_TOP % BOX + " === 255", 60, "the picture's first rows painted")
                    if tag == "audio":
                        self.wait_js(d, "(a => a && !a.error && a.readyState >= 1 && a.duration > 0)(" + BOX +
                                        ".querySelector('audio'))", 20, "the start of the long audio to load")
                self.shot(d, "preview-large-" + tag)

            # The video's index is past the part read: it cannot play, and the
            # box says why instead of calling the file damaged.
            got = self.preview(d, "filme grande.mp4")
            if got["tags"] == ["div", "video"]:
                got = {"text": self.wait_text(d, "previewBox", lambda t: t.startswith(UNSHOWN), 20)}
            self.assertTrue(got["text"].startswith(UNSHOWN), got)
            self.assertFalse([w for w in DAMAGED if w in got["text"]], got)

            # A file under its cap shows whole, with no note.
            got = self.preview(d, "texto curto.txt")
            self.assertEqual((got["tags"], got["note"], got["text"]), (["pre"], None, "um texto inteiro\n"))


if __name__ == "__main__":
    q.main()
