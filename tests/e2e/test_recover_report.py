"""From the page's own origin: scan a FAT32 image to "done", recover every
file through GTK's real folder chooser, and export the CSV report through
its real save chooser."""
import os
import shutil
import subprocess

import quarno_e2e as q

FILES = {  # name on the disk -> content
    "foto praia.jpg": None,  # a real JPEG, made in setUp
    "notas da reunião.txt": "linha 1\nlinha 2\n".encode() * 50,
    "=SOMA(1+1).txt": b"celula",
}


class RecoverAndReport(q.DesktopTest):
    def setUp(self):
        super().setUp()
        for tool in ("mkfs.fat", "mcopy", "convert-im6.q16"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        work = os.path.join(self.tmp, "img")
        os.makedirs(work)
        self.originals = {}
        for name, content in FILES.items():
            path = os.path.join(work, name)
            if content is None:
                subprocess.run(["convert-im6.q16", "-size", "80x60", "gradient:green-yellow", path], check=True,
                               timeout=60)
            else:
                with open(path, "wb") as f:
                    f.write(content)
            with open(path, "rb") as f:
                self.originals[name] = f.read()
        self.image = os.path.join(work, "fat.img")
        env = dict(self.env, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", "--invariant", "-n", "QUARNO", self.image, str(40 * 1024)],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["mmd", "-i", self.image, "::/Fotos"], env=env, check=True, timeout=60)
        for name in FILES:
            folder = "/Fotos/" if name.endswith(".jpg") else "/"
            subprocess.run(["mcopy", "-i", self.image, os.path.join(work, name), "::" + folder + name], env=env,
                           check=True, timeout=60)

    def choose_folder_in_dialog(self, title, folder):
        """GTK's folder chooser opens on its recent files, where a typed path
        is not taken: it first goes to the home folder, then the typed path
        opens the folder, whose view has nothing selected, so the accept
        button takes the folder itself."""
        import time
        wid = self.find_window(title, timeout=20)
        self.x("xdotool", "windowfocus", "--sync", wid)
        self.x("xdotool", "key", "alt+Home")
        time.sleep(0.5)
        self.x("xdotool", "key", "ctrl+l")
        time.sleep(0.2)
        self.x("xdotool", "type", "--delay", "5", folder + "/")
        time.sleep(0.3)
        self.x("xdotool", "key", "Return")
        time.sleep(0.5)
        self.x("xdotool", "key", "alt+o")

    def start_fetch(self, driver, path):
        driver.execute_script("""
            window.__answer = null;
            fetch('quarno://localhost' + arguments[0]).then(r => r.text())
              .then(t => { window.__answer = t; }, e => { window.__answer = 'failed: ' + e; });""", path)

    def answer(self, driver, what):
        import json
        text = q.wait_until(lambda: driver.execute_script("return window.__answer;"), 30, what=what)
        return json.loads(text)

    def test_scan_recover_through_the_folder_chooser_and_export_through_the_save_chooser(self):
        with self.webdriver_session() as driver:
            status, ok = q.fetch_json(driver, "/api/scan?carving=0&ignore_sys=0&device=" + self.image)
            self.assertEqual((status, ok), (200, {"ok": True}))
            state = q.wait_until(
                lambda: (lambda s: s if s["status"] != "running" else None)(q.fetch_json(driver, "/api/state")[1]),
                30, 0.1, "the scan to end")
            self.assertEqual(state["status"], "done")
            status, files = q.fetch_json(driver, "/api/files")
            self.assertEqual(sorted(f["name"] for f in files["files"]), sorted(FILES))

            out = os.path.join(self.tmp, "recuperados")
            os.makedirs(out)
            self.start_fetch(driver, "/api/recover?ids=all")
            self.choose_folder_in_dialog("Escolha a pasta de destino (use OUTRO disco)", out)
            recovered = self.answer(driver, "the recovery answer")
            self.assertEqual(recovered, {"failed": 0, "output_dir": out, "recovered": 3})
            for name, content in self.originals.items():
                folder = os.path.join(out, "Fotos") if name.endswith(".jpg") else out
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertEqual(f.read(), content, name)
            status, files = q.fetch_json(driver, "/api/files")
            self.assertEqual({f["status"] for f in files["files"]}, {"recovered"})

            csv = os.path.join(self.tmp, "relatorio.csv")
            self.start_fetch(driver, "/api/report/export")
            self.choose_file_in_dialog("Salvar Relatório Quarno (CSV)", csv, select_key="ctrl+a")
            exported = self.answer(driver, "the report answer")
            self.assertEqual(exported, {"count": 3, "ok": True, "path": csv})
            with open(csv, encoding="utf-8") as f:
                lines = f.read().split("\n")
            self.assertEqual(lines[0], "id,nome,pasta,extensao,tamanho_bytes,camada,status,offset_hex")
            self.assertEqual(lines[-1], "")
            self.assertEqual(len(lines), 5)
            formula = [line for line in lines if "SOMA" in line]
            self.assertEqual(len(formula), 1)
            self.assertRegex(formula[0], r"^\d+,'=SOMA\(1\+1\)\.txt,/,txt,6,FAT32,recovered,0x[0-9a-f]+$")
            self.driver_screenshot(driver, "recover_report")
        log = self.app_log()
        self.assertIn("] API /api/recover concluído: 3 salvos em %s\n" % out, log)
        self.assertIn("] Relatório CSV exportado: %s (3 linhas)\n" % csv, log)


if __name__ == "__main__":
    q.main()
