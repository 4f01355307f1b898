"""Starting scans from the page: a double click on a start button (the
wizard's, or "Scan Now" on the dashboard) starts one scan and leaves one
saved scan; a scan that fails shows its failure in the badge and the report,
and nothing of the scan before it stays on the category ring."""
import glob
import os
import shutil
import subprocess
import zipfile

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import page_e2e as p
import quarno_e2e as q

ARCS = "['catArcImgs', 'catArcDocs', 'catArcOthers'].map(id => document.getElementById(id)" \
       ".getAttribute('stroke-dasharray'))"


class PageScanStart(p.PageTest):
    def setUp(self):
        super().setUp()
        for tool in ("mkfs.fat", "mcopy", "convert-im6.q16"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        work = os.path.join(self.tmp, "arquivos")
        os.makedirs(work)
        # One file of each category: a picture, a document, an archive.
        subprocess.run(["convert-im6.q16", "-size", "64x48", "gradient:red-blue", os.path.join(work, "foto.jpg")],
                       check=True, timeout=60)
        with open(os.path.join(work, "notas.txt"), "w") as f:
            f.write("notas da reunião\n" * 40)
        with zipfile.ZipFile(os.path.join(work, "pacote.zip"), "w") as z:
            z.writestr("leia-me.txt", "conteúdo\n")
        self.image = os.path.join(self.tmp, "disco.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", "--invariant", "-n", "QUARNO", self.image, str(40 * 1024)],
                       check=True, capture_output=True, timeout=60)
        for name in sorted(os.listdir(work)):
            subprocess.run(["mcopy", "-i", self.image, os.path.join(work, name), "::/" + name],
                           env=dict(self.env, MTOOLS_SKIP_CHECK="1"), check=True, timeout=60)

    def saved_scans(self):
        return glob.glob(os.path.join(self.app_dir(), "history", "*.json"))

    def scan_requests(self):
        return [line for line in self.app_log().splitlines() if "API /api/scan" in line]

    def test_a_double_click_starts_one_scan_and_a_failed_scan_shows_its_failure(self):
        with self.page() as d:
            self.sign_in_if_asked(d)
            # The wizard's button: its first click leaves the wizard.
            self.click(d, "nav-disks")
            self.js(d, "(chooseDisk(arguments[0], 'Imagem de Disco'), true)", self.image)
            self.click(d, "presetAll")
            self.click(d, "wiz2Next")
            ActionChains(d).double_click(d.find_element(By.ID, "startScanBtn")).perform()
            self.wait_text(d, "phaseBadge", "Concluído", 60)
            q.wait_until(lambda: len(self.saved_scans()) == 1, 30, 0.1, "the saved scan")
            self.assertEqual(len(self.scan_requests()), 1, self.scan_requests())
            self.assertEqual([self.text(d, i) for i in ("catImgs", "catDocs", "catOthers")], ["1", "1", "1"])
            self.assertEqual(self.js(d, ARCS), ["88.00 176.00"] * 3)

            # "Scan Now" on the dashboard, under a banner already shown (the
            # live upload asked for without Drive), so that nothing moves
            # between the two clicks. The disk list is this test's image.
            self.assertTrue(self.visible(d, "banner"))
            self.js(d, "(disks = [{device_path: arguments[0], label: 'Imagem', size_text: '40 MB', external: true}],"
                       " true)", self.image)
            ActionChains(d).double_click(d.find_element(By.ID, "scanNowBtn")).perform()
            q.wait_until(lambda: len(self.saved_scans()) >= 2, 60, 0.1, "the second saved scan")
            self.wait_text(d, "phaseBadge", "Concluído", 60)
            self.assertEqual(len(self.scan_requests()), 2, self.scan_requests())
            self.assertEqual(len(self.saved_scans()), 2, self.saved_scans())
            # Once that start is over, the buttons start the next scan.
            self.assertTrue(d.find_element(By.ID, "scanNowBtn").is_enabled())
            self.assertTrue(d.find_element(By.ID, "startScanBtn").is_enabled())

            # A device that cannot be opened: the failure shows in the badge
            # (its text as the badge's tip) and in the report, and the ring of
            # the scan before is emptied.
            missing = os.path.join(self.tmp, "nao-existe.img")
            self.js(d, "(startScan(arguments[0]), true)", missing)
            self.wait_js(d, "scanStatus === 'error'", 30, "the scan to fail")
            error = q.fetch_json(d, "/api/state")[1]["error"]
            self.assertIn(missing, error)
            self.wait_text(d, "phaseBadge", "Falha na varredura")
            self.assertEqual(self.js(d, "document.getElementById('phaseBadge').title"), error)
            self.assertIn("Status: Falha na varredura: " + error + " • Duração:", self.text(d, "reportSummary"))
            self.wait_js(d, ARCS + ".every(a => a === '0.00 264.00')", 10, "the ring to be emptied")
            self.assertEqual([self.text(d, i) for i in ("catImgs", "catDocs", "catOthers")], ["0", "0", "0"])
            self.assertEqual(self.text(d, "banner"), error)
            self.shot(d, "scan-failed")
            self.assertEqual(len(self.saved_scans()), 2)


if __name__ == "__main__":
    q.main()
