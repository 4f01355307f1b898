"""The page's whole recovery road on a real FAT32 image: the disk wizard with
GTK's chooser, a scan watched on the dashboard (gauges, chart, pause, resume),
the file table (search, markup names), a preview of every kind, recovery to a
folder checked byte for byte, the CSV export, a stopped scan and the history."""
import csv
import filecmp
import json
import os
from pathlib import Path

from selenium.webdriver.common.keys import Keys

import page_e2e as p
import page_fixture
import quarno_e2e as q

DECOR_START = "M0,120"


class PageScan(p.PageTest):
    def setUp(self):
        super().setUp()
        self.fx = page_fixture.build_image(Path(self.tmp) / "fx")
        self.image = self.fx["image"]

    def test_scan_browse_preview_recover_export_and_history(self):
        # 50 ms per MiB: the 256 MiB image takes over ten seconds to scan.
        with self.page(slow_image=self.image, usec_per_mib=50000) as d:
            self.sign_in_if_asked(d)
            self.check_idle_dashboard(d)
            self.pick_image_in_wizard(d)
            self.watch_scan_with_pause_and_resume(d)
            self.check_table_and_search(d)
            self.check_previews(d)
            self.check_recovery(d)
            self.check_export(d)
            self.stop_a_second_scan(d)
            self.check_history(d)

    def check_idle_dashboard(self, d):
        self.assertEqual(self.text(d, "scanPctVal"), "0.00%")
        self.assertEqual(self.text(d, "scanTimeSub"), "Duração: 00m 00s")
        self.assertEqual(self.text(d, "phaseBadge"), "Pronto")
        self.assertTrue(self.visible(d, "scanNowBtn"))
        self.assertFalse(self.visible(d, "pauseBtn"))
        self.assertEqual(self.text(d, "filesList"), "Nenhum arquivo encontrado ainda. Clique em Scan Now.")
        self.assertEqual(self.text(d, "recoverBtn"), "Recuperar (0)")

    def pick_image_in_wizard(self, d):
        self.click(d, "nav-disks")
        self.assertTrue(self.visible(d, "wizardStep1"))
        # Steps 2 and 3 stay closed until a disk or an image is chosen.
        self.assertFalse(d.find_element("id", "wizStepBtn3").is_enabled())
        self.shot(d, "wizard-step1")
        # A closed chooser leaves the wizard where it was.
        self.click(d, "pickImageBtn")
        self.cancel_dialog(p.IMAGE_CHOOSER)
        q.time.sleep(0.3)
        self.assertTrue(self.visible(d, "wizardStep1"))
        self.assertFalse(self.visible(d, "wizardStep2"))
        self.click(d, "pickImageBtn")
        self.choose_file_in_dialog(p.IMAGE_CHOOSER, self.image)
        self.wait_js(d, "!document.getElementById('wizardStep2').classList.contains('hidden')", 20, "wizard step 2")
        self.click(d, "presetAll")
        on = self.js(d, "[...document.querySelectorAll('#extPills .pill.on')].map(b => b.textContent)")
        self.assertEqual(on, ["PDF", "DOCX", "XLSX", "JPG", "PNG", "MP4", "MP3", "ZIP", "RAR", "XML", "TXT"])
        self.shot(d, "wizard-step2")
        self.click(d, "wiz2Next")
        summary = self.text(d, "wizSummary")
        self.assertIn("Passo 1 — Dispositivo: Imagem de Disco (%s)" % self.image, summary)
        self.assertIn("• PDF, • DOCX", summary)
        self.assertIn("Ignorar arquivos de sistema: Sim (dll, ini, bin, sys, exe...)", summary)
        drive = q.fetch_api(d, "/api/drive/folders?parent=root")
        if drive["status"] != 404:
            # Without a Drive session the folder browser shows the program's
            # error and the way to connect.
            error = json.loads(drive["text"])["error"]
            self.wait_js(d, "document.getElementById('wizDriveFolderList').textContent.startsWith(arguments[0])",
                         10, "the Drive browser's error", error)
            self.assertEqual(self.js(d, "[...document.querySelectorAll('#wizDriveFolderList button')]"
                                        ".map(b => b.textContent)"), ["Conectar Google Drive agora"])
        self.shot(d, "wizard-step3")
        self.click_css(d, "input[name=prefDest][value=local]")
        self.assertFalse(self.visible(d, "wizDriveBox"))
        self.click(d, "startScanBtn")
        self.assertTrue(self.visible(d, "view-dashboard"))
        self.assertIn("Iniciando scan em %s (extensões: pdf,docx,xlsx,jpg,png,mp4,mp3,zip,rar,xml,txt)..." % self.image,
                      self.text(d, "banner"))

    def watch_scan_with_pause_and_resume(self, d):
        self.wait_js(d, "scanStatus === 'running'", 15, "the scan to run")
        seen = set()
        q.wait_until(lambda: seen.add(self.text(d, "scanPctVal")) or len(seen) >= 3, 20, 0.2,
                     "the progress gauge to move")
        self.wait_text(d, "waveSpeedLabel", lambda t: t.startswith("Leitura ao vivo: "), 15)
        self.wait_js(d, "speedHistory.length >= 2", 15, "two speed samples")
        line = self.js(d, "document.getElementById('waveLine').getAttribute('d')")
        self.assertFalse(line.startswith(DECOR_START), line)
        self.assertRegex(line, r"^M0\.0,[\d.]+( C[\d.,]+ [\d.,]+ [\d.,]+)+$")
        self.assertRegex(self.text(d, "scanTimeSub"), r"^Restante: ~")
        self.assertTrue(self.visible(d, "stopBtn"))
        self.shot(d, "dashboard-running")

        self.click(d, "pauseBtn")
        self.wait_text(d, "scanTimeSub", "Pausado")
        self.assertTrue(self.visible(d, "resumeBtn"))
        self.assertFalse(self.visible(d, "pauseBtn"))
        self.assertFalse(self.visible(d, "scanNowBtn"))
        q.time.sleep(1.0)  # a block already read still lands
        self.assert_stays(d, "scanPctVal", self.text(d, "scanPctVal"), 2.0)
        self.shot(d, "dashboard-paused")

        self.click(d, "resumeBtn")
        self.wait_js(d, "scanStatus === 'running'", 10, "the scan to run again")
        # However many clicks started a refresh, one cycle keeps going: about
        # one state request every 900 ms.
        self.click(d, "pauseBtn")
        self.click(d, "resumeBtn")
        self.wait_js(d, "scanStatus === 'running'", 10, "the scan to run again")
        self.js(d, """(() => { window.__stateCalls = 0; const f = window.fetch;
            window.fetch = (u, ...a) => { if (String(u).endsWith('/api/state')) window.__stateCalls++; return f(u, ...a); };
            return true; })()""")
        q.time.sleep(2.8)
        calls = self.js(d, "window.__stateCalls")
        self.assertIn(calls, (2, 3, 4), "state requests in 2.8 s while running")
        self.wait_text(d, "phaseBadge", "Concluído", 60)
        # The start message goes once its scan is over.
        self.wait_js(d, "document.getElementById('banner').classList.contains('hidden')", 10, "the start banner to go")
        self.assertEqual(self.text(d, "scanPctVal"), "100.00%")
        self.assertTrue(self.visible(d, "scanNowBtn"))
        self.assertFalse(self.visible(d, "stopBtn"))
        self.assertEqual(self.js(d, "pollTimer"), None, "no refresh stays pending once the scan is over")

    def assert_stays(self, d, element_id, value, seconds):
        deadline = q.time.monotonic() + seconds
        while q.time.monotonic() < deadline:
            self.assertEqual(self.text(d, element_id), value)
            q.time.sleep(0.2)

    def listed_names(self, d):
        return self.js(d, "visibleFiles.map(f => f.name)")

    def check_table_and_search(self, d):
        want = sorted(f["name"] for f in self.fx["files"])
        try:
            q.wait_until(lambda: sorted(self.listed_names(d)) == want, 10, what="every file listed")
        except AssertionError:
            self.assertEqual(sorted(self.listed_names(d)), want)
        rows = self.js(d, "document.querySelectorAll('#filesList .frow').length")
        self.assertEqual(rows, len(want))
        self.assertEqual(self.text(d, "filesCountVal"), str(len(want)))
        self.assertEqual(self.text(d, "recStatsBadge"), "%d recuperáveis" % len(want))

        # The markup name is text: shown cut to ten characters, whole in the tooltip, never run.
        name_cell = self.row_cell(d, page_fixture.MARKUP_NAME, 2)
        self.assertEqual(name_cell.get_property("textContent"), "<img src=x...")
        self.assertTrue(name_cell.get_attribute("title").endswith("/" + page_fixture.MARKUP_NAME))
        self.assertEqual(self.js(d, "document.querySelectorAll('#filesList img, #reportExtTable img').length"), 0)
        self.assertIsNone(self.js(d, "window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(self.cell_text(d, "arquivo apagado.txt", 5), "Deletado")
        self.assertEqual(self.cell_text(d, "praia do sol.jpg", 5), "Íntegro")
        self.assertEqual(self.cell_text(d, "praia do sol.jpg", 3),
                         self.js(d, "fmtBytes(arguments[0])", os.path.getsize(self.path_of("praia do sol.jpg"))))

        # Every keystroke asks again; folders match as well as names.
        self.type_into(d, "searchInput", "PRAIA")
        q.wait_until(lambda: self.listed_names(d) == ["praia do sol.jpg"], 10, what="the search to narrow the table")
        self.type_into(d, "searchInput", "midia")
        q.wait_until(lambda: sorted(self.listed_names(d)) == ["tom-440hz.mp3", "video-curto.mp4"], 10, what="a folder search")
        self.click(d, "nav-reports")
        ext_rows = self.js(d, "[...document.querySelectorAll('#reportExtTable .ext-row')].map(r => r.textContent)")
        self.assertEqual(len(ext_rows), 2)
        self.click(d, "nav-dashboard")
        self.type_into(d, "searchInput", " ")
        d.find_element("id", "searchInput").send_keys(Keys.BACKSPACE)
        q.wait_until(lambda: len(self.listed_names(d)) == len(want), 10, what="the whole list back")
        self.shot(d, "dashboard-done")

    def path_of(self, name):
        return next(f["path"] for f in self.fx["files"] if f["name"] == name)

    def open_preview(self, d, name):
        self.row_cell(d, name, 2).click()

    def check_previews(self, d):
        box = "document.getElementById('previewBox')"
        self.assertEqual(self.text(d, "previewBox"), "Clique em um arquivo para visualizar direto do disco.")
        for name, size in (("praia do sol.jpg", [640, 480]), ("logo-quarno.png", [32, 32])):
            self.open_preview(d, name)
            got = self.wait_js(d, box + ".querySelector('img') && " + box + ".querySelector('img').naturalWidth"
                               " && [" + box + ".querySelector('img').naturalWidth, " + box +
                               ".querySelector('img').naturalHeight]", 15, "the %s preview" % name)
            self.assertEqual(got, size, name)
        self.shot(d, "preview-image")

        # The PDF frame, video and audio show the bytes the page fetched from
        # the preview address (the web view's player cannot read the
        # program's scheme, and a refused PDF is told in words, not shown as
        # the raw answer).
        for name, tag in (("relatorio-2024.pdf", "iframe"), ("video-curto.mp4", "video"), ("tom-440hz.mp3", "audio")):
            self.open_preview(d, name)
            src = self.wait_js(d, box + ".querySelector(arguments[0]) && " + box + ".querySelector(arguments[0]).src",
                               10, name, tag)
            self.assertTrue(src.startswith("blob:quarno://localhost/"), src)
        self.assertTrue(self.js(d, box + ".querySelector('audio').controls"))

        self.open_preview(d, "notas da reuniao.txt")
        want = Path(self.path_of("notas da reuniao.txt")).read_text()
        self.wait_js(d, box + ".querySelector('pre') && " + box + ".querySelector('pre').textContent === arguments[0]",
                     10, "the text preview", want)

        self.open_preview(d, "pacote-arquivos.zip")
        text = self.wait_js(d, box + ".querySelector('pre') && " + box + ".querySelector('pre').textContent", 10,
                            "the ZIP preview")
        self.assertTrue(text.startswith("Arquivo ZIP íntegro\nArquivo: pacote-arquivos.zip"), text)
        self.assertIn("• " + page_fixture.MARKUP_MEMBER, text)
        self.shot(d, "preview-zip")

        self.open_preview(d, "carta-oficial.docx")
        self.wait_js(d, box + ".textContent.startsWith('Documento Word (.docx) íntegro')", 10, "the docx preview")
        self.open_preview(d, "planilha de custos.xlsx")
        self.wait_js(d, box + ".textContent.startsWith('Planilha Excel (.xlsx) íntegra')", 10, "the xlsx preview")

        self.open_preview(d, page_fixture.MARKUP_NAME)
        want = Path(self.path_of(page_fixture.MARKUP_NAME)).read_text()
        self.wait_js(d, box + ".querySelector('pre') && " + box + ".querySelector('pre').textContent === arguments[0]",
                     10, "the markup-named file's preview", want)
        self.assertEqual(self.js(d, box + ".querySelectorAll('img').length"), 0)
        self.assertIsNone(self.js(d, "window.pwned === undefined ? null : window.pwned"))

    def check_recovery(self, d):
        out = os.path.join(self.tmp, "recuperados")
        os.makedirs(out)
        self.click(d, "selectAllChk")
        n = len(self.fx["files"])
        self.wait_text(d, "recoverBtn", "Recuperar Todos (%d)" % n)
        self.click(d, "recoverBtn")
        self.assertTrue(self.visible(d, "recoverModal"))
        self.click(d, "destTabLocal")
        self.shot(d, "recover-dialog")
        # A closed folder chooser empties the banner and writes nothing.
        self.click(d, "recoverLocalBtn")
        self.wait_text(d, "banner", "Escolha a pasta de destino...")
        self.cancel_dialog(p.FOLDER_CHOOSER)
        self.wait_js(d, "document.getElementById('banner').classList.contains('hidden')", 10, "the banner to empty")
        self.click(d, "recoverBtn")
        self.click(d, "destTabLocal")
        self.click(d, "recoverLocalBtn")
        self.choose_folder_in_dialog(p.FOLDER_CHOOSER, out)
        self.wait_text(d, "banner", "Recuperados %d arquivo(s) com nomes e pastas originais em %s" % (n, out), 30)
        for f in self.fx["files"]:
            got = os.path.join(out, f["folder"].lstrip("/"), f["name"])
            self.assertTrue(os.path.isfile(got), got)
            self.assertTrue(filecmp.cmp(got, f["path"], shallow=False), got)
        # The table shows what became of the rows.
        q.wait_until(lambda: self.cell_text(d, "praia do sol.jpg", 5) == "Recuperado", 10, what="recovered rows")

    def check_export(self, d):
        target = os.path.join(self.tmp, "relatorio.csv")
        self.click(d, "nav-reports")
        summary = self.text(d, "reportSummary")
        self.assertIn("Dispositivo: " + self.image, summary)
        self.assertIn("Status: Concluído", summary)
        # A closed save chooser changes nothing on screen.
        before = self.text(d, "banner")
        self.click(d, "exportBtn")
        self.cancel_dialog(p.SAVE_CHOOSER)
        q.time.sleep(0.5)
        self.assertEqual(self.text(d, "banner"), before)
        self.click(d, "exportBtn")
        self.save_file_in_dialog(p.SAVE_CHOOSER, target)
        n = len(self.fx["files"])
        self.wait_text(d, "banner", "Relatório CSV salvo com %d arquivo(s) em %s" % (n, target), 20)
        with open(target, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], "id,nome,pasta,extensao,tamanho_bytes,camada,status,offset_hex".split(","))
        self.assertEqual(len(rows), n + 1)
        self.shot(d, "reports")

    def stop_a_second_scan(self, d):
        self.click(d, "nav-disks")
        # The wizard kept its image: step 3 opens straight away.
        self.click(d, "wizStepBtn3")
        self.click(d, "startScanBtn")
        # Nothing of the first scan stays on the button; by the time the page
        # sees the scan running it may already count the new scan's finds.
        self.assertEqual(self.text(d, "recoverBtn"), "Recuperar Todos (0)" if self.js(d, "selectAllMode")
                         else "Recuperar (0)")
        self.wait_js(d, "scanStatus === 'running'", 15, "the second scan")
        self.click(d, "stopBtn")
        self.wait_text(d, "phaseBadge", "Cancelado", 20)
        self.assertTrue(self.visible(d, "scanNowBtn"))

    def check_history(self, d):
        self.click(d, "nav-history")
        rows = lambda: self.js(d, "[...document.querySelectorAll('#historyList .hist-row')].length")
        q.wait_until(lambda: rows() == 2, 10, what="two saved scans")
        first = self.js(d, "document.querySelector('#historyList .hist-row .hist-info').textContent")
        self.assertIn(self.image, first)
        self.shot(d, "history")
        # Newest first: the stopped scan; delete it.
        self.js(d, "document.querySelector('#historyList .hist-row .btn-red').id = 'delFirst'")
        self.click(d, "delFirst")
        q.wait_until(lambda: rows() == 1, 10, what="the deletion")
        self.js(d, "document.querySelector('#historyList .hist-row .btn-orange').id = 'loadFirst'")
        self.click(d, "loadFirst")
        self.wait_text(d, "phaseBadge", "Carregado do Histórico", 10)
        self.assertTrue(self.visible(d, "view-dashboard"))
        q.wait_until(lambda: len(self.listed_names(d)) == len(self.fx["files"]), 10, what="the loaded scan's files")
        self.assertEqual(self.text(d, "recoverBtn"), "Recuperar (0)")


if __name__ == "__main__":
    q.main()
