"""The two Drive folder browsers and the Drive destination, against the
loopback stand-in for Google: connecting Drive from the wizard (the browser
played by a stand-in), creating and choosing folders, going back to "Meu
Drive", and sending the found files to the chosen folder."""
import json
import os
import subprocess
from pathlib import Path

import page_e2e as p
import page_fixture
import quarno_e2e as q

TOOLS = os.path.join(q.SOURCE_DIR, "tests", "tools")
USER = "ana@example.com"


class PageDrive(p.PageTest):
    def setUp(self):
        super().setUp()
        state = os.path.join(self.tmp, "google")
        os.makedirs(state)
        self.google = subprocess.Popen(["/usr/bin/python3", os.path.join(TOOLS, "fake_google.py"), "--dir", state],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.google.kill)
        line = self.google.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        self.port = int(line.split()[1])
        host = "127.0.0.1:%d" % self.port
        with open(os.path.join(self.app_dir(), "google.json"), "w") as f:
            json.dump({"auth_host": host, "token_host": host, "userinfo_host": host, "drive_host": host,
                       "upload_host": host, "connect_timeout_secs": 60, "low_speed_secs": 60,
                       "login_timeout_secs": 120}, f)
        self.use_stand_in_browser()
        self.env.update({"CURL_CA_BUNDLE": os.path.join(state, "ca.pem"),
                         "QUARNO_GOOGLE_CLIENT_ID": "client-123.apps", "QUARNO_GOOGLE_CLIENT_SECRET": "s3cr3t"})
        self.fx = page_fixture.build_image(Path(self.tmp) / "fx")

    def google_state(self):
        out = subprocess.run(["curl", "-sS", "--cacert", self.env["CURL_CA_BUNDLE"], "-X", "POST", "--data-binary",
                              "{}", "https://127.0.0.1:%d/_test/state" % self.port],
                             capture_output=True, text=True, timeout=20, check=True)
        return json.loads(out.stdout)

    def crumb(self, d, element_id):
        return self.text(d, element_id)

    def test_connect_choose_folders_and_send(self):
        with self.page() as d:
            if q.fetch_api(d, "/api/drive/folders")["status"] == 404:
                self.skipTest("the Drive endpoints are not in this build")
            self.sign_in_if_asked(d, email=USER)
            self.click(d, "nav-disks")
            self.click(d, "pickImageBtn")
            self.choose_file_in_dialog(p.IMAGE_CHOOSER, self.fx["image"])
            self.wait_js(d, "!document.getElementById('wizardStep2').classList.contains('hidden')", 20, "step 2")
            self.click(d, "presetAll")
            self.click(d, "wiz2Next")

            # No Drive yet: the program's error and the way to connect.
            self.wait_js(d, "document.querySelector('#wizDriveFolderList button') !== null", 15, "the connect button")
            self.assertEqual(self.text(d, "wizDriveFolderList"),
                             "Conecte seu Google Drive para navegar nas pastas.Conectar Google Drive agora")
            self.click_css(d, "#wizDriveFolderList button")
            self.assertTrue(self.text(d, "banner").startswith("Abrindo autorização do Google Drive no navegador"))
            self.wait_text(d, "banner", "Google Drive conectado (%s)! Sua conta %s foi mantida." % (USER, USER), 40)
            self.wait_text(d, "wizDriveFolderList",
                           "Nenhuma subpasta aqui — os arquivos serão enviados para esta pasta (subpastas por extensão).")
            self.assertEqual(self.crumb(d, "wizDriveBreadcrumb"), "Pasta selecionada: Meu Drive")

            # A new folder becomes the chosen one; "Meu Drive" goes back to the root.
            self.type_into(d, "wizNewFolderName", "  Fotos <b>2024</b> ")
            self.click(d, "wizMkdirBtn")
            self.wait_text(d, "wizDriveBreadcrumb", "Pasta selecionada: Meu Drive › Fotos <b>2024</b>")
            self.assertEqual(self.js(d, "document.getElementById('wizNewFolderName').value"), "")
            self.click_css(d, "#wizDriveBreadcrumb button")
            self.wait_js(d, "document.querySelectorAll('#wizDriveFolderList .folder-row').length === 1", 15,
                         "the new folder listed at the root")
            self.assertEqual(self.text(d, "wizDriveBreadcrumb"), "Pasta selecionada: Meu Drive")
            self.assertEqual(self.text(d, "confirmDriveBtn"), "Enviar para: Meu Drive")
            self.click_css(d, "#wizDriveFolderList .folder-row")
            self.wait_text(d, "wizDriveBreadcrumb", "Pasta selecionada: Meu Drive › Fotos <b>2024</b>")
            self.assertEqual(self.text(d, "confirmDriveBtn"), "Enviar para: Fotos <b>2024</b>")
            self.shot(d, "wizard-drive")

            # Scan without the live upload, then send everything from the dialog.
            self.click(d, "autoUploadDriveChk")
            self.click(d, "startScanBtn")
            self.wait_text(d, "phaseBadge", "Concluído", 60)
            n = len(self.fx["files"])
            self.click(d, "selectAllChk")
            self.wait_text(d, "recoverBtn", "Recuperar Todos (%d)" % n)
            self.click(d, "recoverBtn")
            # The dialog opens on the wizard's preference, in the same folder.
            self.assertTrue(self.visible(d, "destPaneDrive"))
            self.wait_text(d, "driveBreadcrumb", "Meu Drive › Fotos <b>2024</b>")
            self.assertEqual(self.text(d, "driveFolderList"),
                             "Nenhuma subpasta aqui. Você pode enviar direto para esta pasta ou criar uma nova acima.")
            self.shot(d, "recover-drive")
            self.click(d, "modalDriveZipBatch")
            self.click(d, "confirmDriveBtn")
            # The dialog closes once the program has taken the send.
            self.wait_js(d, "document.getElementById('recoverModal').classList.contains('hidden')", 15,
                         "the dialog to close")
            self.wait_text(d, "banner", "Google Drive concluído: %d/%d arquivo(s) processado(s) na nuvem" % (n, n), 60)

            folders = {f["id"]: f for f in self.google_state()["files"]
                       if f.get("mimeType") == "application/vnd.google-apps.folder"}
            chosen = next(i for i, f in folders.items() if f["name"] == "Fotos <b>2024</b>")
            sent = [f for f in self.google_state()["files"] if f.get("mimeType") != "application/vnd.google-apps.folder"]
            self.assertEqual(sorted(f["name"] for f in sent), sorted(f["name"] for f in self.fx["files"]))
            # Each file sits in its extension's subfolder of the chosen folder.
            for f in sent:
                parent = folders[f["parents"][0]]
                self.assertEqual(parent["parents"], [chosen], f["name"])

    def same_name_image(self):
        """A FAT32 image whose two folders hold a photo under one name (other
        case, other bytes): both are listed under the same short name."""
        work = Path(self.tmp) / "same"
        work.mkdir()
        photos = {("A", "foto.jpg"): os.urandom(5000), ("B", "FOTO.JPG"): os.urandom(6000)}
        image = work / "same.img"
        env = dict(self.env, MTOOLS_SKIP_CHECK="1")
        run = lambda *a: subprocess.run(a, env=env, check=True, capture_output=True, timeout=60)
        run("mkfs.fat", "-C", "-F", "32", "--invariant", str(image), str(40 * 1024))
        for (folder, name), data in photos.items():
            (work / name).write_bytes(data)
            run("mmd", "-D", "s", "-i", str(image), "::/" + folder)
            run("mcopy", "-i", str(image), str(work / name), "::/%s/%s" % (folder, name))
        return str(image), photos

    def test_same_name_files_never_overwrite_each_other(self):
        image, photos = self.same_name_image()
        with self.page() as d:
            if q.fetch_api(d, "/api/drive/folders")["status"] == 404:
                self.skipTest("the Drive endpoints are not in this build")
            self.sign_in_if_asked(d, email=USER)
            self.click(d, "nav-disks")
            self.click(d, "pickImageBtn")
            self.choose_file_in_dialog(p.IMAGE_CHOOSER, image)
            self.wait_js(d, "!document.getElementById('wizardStep2').classList.contains('hidden')", 20, "step 2")
            self.click(d, "wiz2Next")
            self.wait_js(d, "document.querySelector('#wizDriveFolderList button') !== null", 15, "the connect button")
            self.click_css(d, "#wizDriveFolderList button")
            self.wait_text(d, "banner", lambda t: t.startswith("Google Drive conectado"), 40)
            self.click(d, "autoUploadDriveChk")
            self.click(d, "startScanBtn")
            self.wait_text(d, "phaseBadge", "Concluído", 60)
            q.wait_until(lambda: len(self.js(d, "visibleFiles")) == len(photos), 10, what="both photos listed")

            def send():
                self.click(d, "selectAllChk")
                self.wait_text(d, "recoverBtn", "Recuperar Todos (%d)" % len(photos))
                self.click(d, "recoverBtn")
                self.wait_text(d, "driveBreadcrumb", "Meu Drive")
                if d.find_element("id", "modalDriveZipBatch").is_selected():
                    self.click(d, "modalDriveZipBatch")
                self.click(d, "confirmDriveBtn")
                self.wait_text(d, "banner", "Google Drive concluído: %d/%d arquivo(s) processado(s) na nuvem"
                               % (len(photos), len(photos)), 60)
                self.click(d, "selectAllChk")  # off again
                return [f for f in self.google_state()["files"]
                        if f.get("mimeType") != "application/vnd.google-apps.folder"]

            def blob(f):
                with open(os.path.join(self.tmp, "google", "blobs", f["id"]), "rb") as fh:
                    return fh.read()

            first = send()
            # Two names in one folder, never one file written twice.
            self.assertEqual(len(first), 2, first)
            self.assertEqual(len({f["name"].lower() for f in first}), 2, first)
            self.assertEqual(len({f["parents"][0] for f in first}), 1, first)
            self.assertEqual(sorted(blob(f) for f in first), sorted(photos.values()))
            # A second send finds both there with their sizes: nothing is added or replaced.
            second = send()
            self.assertEqual(sorted((f["id"], f["name"]) for f in second), sorted((f["id"], f["name"]) for f in first))


if __name__ == "__main__":
    q.main()
