"""The window as a first-time user meets it, at the default size and at the
smallest: every view and dialog is drawn with no text cut and no box past the
window (a screenshot of each at both sizes), audio and video previews play,
signing out leaves nothing typed behind, Enter submits, and without a Drive
session the Drive controls say so where they were used."""
import json
import os
import shutil
from pathlib import Path

from selenium.webdriver.common.keys import Keys

import layout_probe as lp
import page_e2e as p
import page_fixture
import quarno_e2e as q

EMAIL = "primeiro@example.com"
PASSWORD = "senha-do-primeiro"
BOX = "document.getElementById('previewBox')"
NOT_CONNECTED = "Google Drive não conectado. Conecte seu Google Drive para enviar arquivos."


class PageFirstUse(p.PageTest):
    def setUp(self):
        super().setUp()
        self.fx = page_fixture.build_image(Path(self.tmp) / "fx")
        self.image = self.fx["image"]
        self.folder = lp.shots_folder("first_use")
        self.layout = []
        # Out of the box no e-mail service is set up (no relay, no SMTP password).
        with open(os.path.join(self.app_dir(), "mail_service.json"), "w") as f:
            json.dump({"smtp_host": "127.0.0.1"}, f)

    def at_both_sizes(self, d, name, check=None):
        """Draws the page at each window size, takes a screenshot and notes
        every text cut or box past the window (all of them are reported at
        the end); `check` runs at each size too."""
        for width, height in lp.SIZES:
            lp.resize(self, d, width, height)
            found = lp.layout_problems(d)
            d.save_screenshot(os.path.join(self.folder, "%s-%dx%d.png" % (name, width, height)))
            self.layout += ["%s at %dx%d: %s" % (name, width, height, x) for x in found["problems"]]
            if check:
                check()
        lp.resize(self, d, *lp.SIZES[0])

    def in_view(self, d, element_id):
        """The element is drawn inside the window (not below a card's fold)."""
        return self.js(d, """(() => { const e = document.getElementById(arguments[0]);
            const r = e.getBoundingClientRect();
            let box = {top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth};
            for (let n = e.parentElement; n; n = n.parentElement)
              if (/(auto|scroll)/.test(getComputedStyle(n).overflowY)) { box = n.getBoundingClientRect(); break; }
            return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom + 1 && r.right <= box.right + 1; })()""",
                       element_id)

    def test_every_view_at_both_sizes(self):
        with self.page(slow_image=self.image, usec_per_mib=60000) as d:
            if q.fetch_api(d, "/api/auth/status")["status"] == 404:
                self.skipTest("the account endpoints are not in this build")
            self.sign_in_and_out(d)
            self.dialogs(d)
            self.wizard(d)
            self.scan(d)
            self.previews(d)
            self.recovery_dialog(d)
            self.history_and_reports(d)
        self.assertFalse(self.layout, "text cut or boxes past the window:\n" + "\n".join(self.layout))

    # --- sign-in -------------------------------------------------------------------
    def sign_in_and_out(self, d):
        self.wait_js(d, "!document.getElementById('loginOverlay').classList.contains('hidden')", 10, "the overlay")
        # The probe sees a cut text when there is one.
        self.js(d, """(() => { const b = document.createElement('div'); b.id = 'probeCut';
            b.style = 'width:40px;overflow:hidden;white-space:nowrap'; b.textContent = 'um texto comprido demais';
            document.querySelector('#loginOverlay .login-card').appendChild(b); return true; })()""")
        self.assertIn('cut by div#probeCut: "um texto comprido demais"', lp.layout_problems(d)["problems"])
        self.js(d, "document.getElementById('probeCut').remove() || true")
        self.at_both_sizes(d, "sign-in")
        # The reset box's answer stays in sight at the smallest size.
        self.click(d, "forgotLink")
        self.click(d, "sendCodeBtn")
        self.wait_text(d, "loginStatusMsg", lambda t: t not in ("", "Enviando código..."), 20)
        self.at_both_sizes(d, "sign-in-reset", lambda: self.assertTrue(self.in_view(d, "loginStatusMsg")))
        self.click(d, "forgotLink")

        # Enter in the last field submits the form.
        self.click(d, "tabRegBtn")
        self.type_into(d, "authName", "Primeiro Uso")
        self.type_into(d, "authEmail", EMAIL)
        self.type_into(d, "authPass", PASSWORD + Keys.ENTER)
        self.wait_js(d, "document.getElementById('loginOverlay').classList.contains('hidden')", 15, "the sign-in")

        # Signing out empties every field and message and shows the sign-in tab.
        self.click(d, "userBtn")
        self.wait_js(d, "authLoggedIn === false && !document.getElementById('loginOverlay')"
                        ".classList.contains('hidden')", 10, "the sign-out")
        self.assertEqual(self.js(d, "['authName', 'authEmail', 'authPass', 'forgotEmail', 'forgotCode', 'forgotNewPass']"
                                    ".map(id => document.getElementById(id).value)"), [""] * 6)
        self.assertEqual(self.text(d, "loginStatusMsg"), "")
        self.assertEqual(self.text(d, "localSubmitBtn"), "Entrar")
        self.assertFalse(self.visible(d, "authName"))
        self.assertTrue(self.js(d, "document.getElementById('tabLoginBtn').classList.contains('active')"))

        self.type_into(d, "authEmail", EMAIL)
        self.type_into(d, "authPass", PASSWORD + Keys.ENTER)
        self.wait_js(d, "document.getElementById('loginOverlay').classList.contains('hidden')", 15, "the sign-in")
        self.at_both_sizes(d, "dashboard-idle")

    def dialogs(self, d):
        self.click(d, "gearBtn")
        self.wait_js(d, "!document.getElementById('settingsModal').classList.contains('hidden')", 10, "settings")
        # No e-mail service: the box says so and where to set one; the test
        # answers that plainly instead of trying.
        note = q.fetch_json(d, "/api/smtp/get")[1]["mail_service_note"]
        self.assertIn("mail_service.json", note)
        self.assertEqual(self.text(d, "mailServiceNote"), note)
        self.click(d, "smtpTestBtn")
        self.wait_text(d, "settingsMsg", note)
        self.at_both_sizes(d, "settings")
        self.click(d, "settingsClose")
        self.click(d, "bellBtn")
        self.wait_js(d, "document.querySelectorAll('#notifList .notif-item').length > 0", 10, "notifications")
        self.at_both_sizes(d, "notifications")
        self.click(d, "notifClose")

    # --- wizard and scan -----------------------------------------------------------
    def wizard(self, d):
        self.click(d, "nav-disks")
        self.at_both_sizes(d, "wizard-step1")
        self.click(d, "pickImageBtn")
        self.choose_file_in_dialog(p.IMAGE_CHOOSER, self.image)
        self.wait_js(d, "!document.getElementById('wizardStep2').classList.contains('hidden')", 20, "step 2")
        self.click(d, "presetAll")
        self.at_both_sizes(d, "wizard-step2")
        self.click(d, "wiz2Next")
        self.wait_js(d, "document.querySelector('#wizDriveFolderList button') !== null", 15, "the connect button")
        # "+ Criar" without Drive says why (Enter in the field does the same).
        self.type_into(d, "wizNewFolderName", "Fotos" + Keys.ENTER)
        self.wait_text(d, "wizDriveMsg", "Conecte seu Google Drive primeiro.")
        self.at_both_sizes(d, "wizard-step3")
        self.click(d, "startScanBtn")

    def scan(self, d):
        # The wizard's defaults ask for the live upload, but Drive is not
        # connected: the scan runs without it and the banner says why.
        self.wait_text(d, "banner", NOT_CONNECTED)
        self.wait_js(d, "scanStatus === 'running' && speedHistory.length >= 1", 20, "the scan to run")
        self.at_both_sizes(d, "scan-running")
        self.click(d, "pauseBtn")
        self.wait_text(d, "scanTimeSub", "Pausado")
        self.at_both_sizes(d, "scan-paused")
        self.click(d, "resumeBtn")
        self.wait_text(d, "phaseBadge", "Concluído", 90)
        # Nothing was sent to Drive, and no Drive result shows up.
        self.assertEqual(self.text(d, "banner"), NOT_CONNECTED)
        self.assertEqual(q.fetch_json(d, "/api/state")[1]["drive"]["total"], 0)
        q.wait_until(lambda: len(self.js(d, "visibleFiles")) == len(self.fx["files"]), 15, what="every file listed")
        self.at_both_sizes(d, "scan-done")
        # A file in the root has its one slash.
        self.assertEqual(self.row_cell(d, page_fixture.MARKUP_NAME, 2).get_attribute("title"),
                         "/" + page_fixture.MARKUP_NAME)

    # --- previews ------------------------------------------------------------------
    def previews(self, d):
        self.row_cell(d, "praia do sol.jpg", 2).click()
        self.wait_js(d, BOX + ".querySelector('img') && " + BOX + ".querySelector('img').naturalWidth === 640", 15,
                     "the image preview")
        self.at_both_sizes(d, "preview-image")

        self.row_cell(d, "tom-440hz.mp3", 2).click()
        audio = self.wait_js(d, "(() => { const a = " + BOX + ".querySelector('audio');"
                                " return a && !a.error && a.readyState >= 1 && a.duration > 0"
                                " && {duration: a.duration, src: a.src}; })()", 20, "the audio to load")
        self.assertAlmostEqual(audio["duration"], self.media_seconds("tom-440hz.mp3"), delta=0.1)
        self.assertTrue(audio["src"].startswith("blob:"), audio)
        # It plays: time moves on.
        self.js(d, BOX + ".querySelector('audio').play().catch(e => { window.__playError = String(e); }) && true")
        self.wait_js(d, "window.__playError || " + BOX + ".querySelector('audio').currentTime > 0.2", 10, "the audio to play")
        self.assertIsNone(self.js(d, "window.__playError || null"))
        self.js(d, BOX + ".querySelector('audio').pause() || true")
        self.at_both_sizes(d, "preview-audio")

        self.row_cell(d, "video-curto.mp4", 2).click()
        self.wait_js(d, "(() => { const v = " + BOX + ".querySelector('video');"
                        " return v && !v.error && v.readyState >= 2 && v.videoWidth > 0; })()", 20, "the video to load")
        self.js(d, "(v => { v.muted = true; v.play().catch(e => { window.__playError = String(e); }); return true; })("
                   + BOX + ".querySelector('video'))")
        self.wait_js(d, "window.__playError || " + BOX + ".querySelector('video').currentTime > 0.2", 10, "the video to play")
        self.assertIsNone(self.js(d, "window.__playError || null"))
        self.js(d, BOX + ".querySelector('video').pause() || true")
        self.at_both_sizes(d, "preview-video")

        # Media that cannot be played says so.
        entry = self.js(d, "visibleFiles.find(f => f.name === 'notas da reuniao.txt').id")
        self.js(d, "previewFile(arguments[0], 'mp3') && true", entry)
        self.wait_text(d, "previewBox", "Não foi possível reproduzir esta mídia aqui (formato não suportado ou "
                                        "dados danificados).", 20)

    def media_seconds(self, name):
        path = next(f["path"] for f in self.fx["files"] if f["name"] == name)
        out = q.subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                               capture_output=True, text=True, timeout=20, check=True)
        return float(out.stdout)

    # --- recovery dialog without Drive -------------------------------------------------
    def recovery_dialog(self, d):
        self.click(d, "selectAllChk")
        self.wait_text(d, "recoverBtn", "Recuperar Todos (%d)" % len(self.fx["files"]))
        self.click(d, "recoverBtn")
        self.wait_js(d, "document.querySelector('#driveFolderList button') !== null", 15, "the dialog's connect button")
        banner = self.text(d, "banner")
        # The send says Drive is not connected, in the dialog, beside a way to connect.
        self.click(d, "confirmDriveBtn")
        self.wait_text(d, "driveSendMsg", NOT_CONNECTED + "Conectar Google Drive agora")
        self.assertTrue(self.visible(d, "recoverModal"))
        self.assertEqual(self.text(d, "banner"), banner)
        self.type_into(d, "newFolderName", "Nova")
        self.click(d, "mkdirBtn")
        self.wait_text(d, "driveModalMsg", "Conecte seu Google Drive primeiro.")
        self.at_both_sizes(d, "recover-drive")
        # Connecting from the dialog answers in the dialog (no Google client is set up here).
        self.click_css(d, "#driveFolderList button")
        said = self.wait_text(d, "driveModalMsg", lambda t: t and not t.startswith("Abrindo autorização"), 20)
        self.assertEqual(said, q.fetch_json(d, "/api/auth/status")[1]["error"])
        self.assertEqual(self.text(d, "banner"), banner)
        self.at_both_sizes(d, "recover-drive-connect")
        self.click(d, "destTabLocal")
        self.at_both_sizes(d, "recover-local")
        self.click(d, "recoverClose")

    # --- history and reports ---------------------------------------------------------
    def history_and_reports(self, d):
        self.row_cell(d, "praia do sol.jpg", 2).click()
        self.wait_js(d, BOX + ".querySelector('img') !== null", 15, "the image preview")
        self.click(d, "nav-history")
        self.wait_js(d, "document.querySelectorAll('#historyList .hist-row').length === 1", 10, "the saved scan")
        self.at_both_sizes(d, "history")
        self.click_css(d, "#historyList .hist-row .btn-orange")
        self.wait_text(d, "phaseBadge", "Carregado do Histórico", 10)
        # The preview of the scan before is gone.
        self.assertEqual(self.text(d, "previewBox"), "Clique em um arquivo para visualizar direto do disco.")
        self.click(d, "nav-reports")
        self.at_both_sizes(d, "reports")

        # The saved scan's disk is gone: previews and recovery say so.
        shutil.move(self.image, self.image + ".fora")
        self.click(d, "nav-history")
        self.wait_js(d, "document.querySelectorAll('#historyList .hist-row').length === 1", 10, "the saved scan")
        self.click_css(d, "#historyList .hist-row .btn-orange")
        self.wait_js(d, "visibleFiles.length === arguments[0]", 10, "the loaded scan", len(self.fx["files"]))
        gone = "O disco deste scan não está conectado (%s): conecte-o para ver e recuperar os arquivos." % self.image
        self.row_cell(d, "praia do sol.jpg", 2).click()
        self.wait_text(d, "previewBox", gone)
        self.row_cell(d, "tom-440hz.mp3", 2).click()
        self.wait_text(d, "previewBox", gone)
        # A PDF says it too, in place of the frame that showed the raw answer.
        self.row_cell(d, "relatorio-2024.pdf", 2).click()
        self.wait_text(d, "previewBox", gone)
        self.assertIsNone(self.js(d, BOX + ".querySelector('iframe')"))
        self.click(d, "selectAllChk")
        self.click(d, "recoverBtn")
        self.click(d, "destTabLocal")
        self.click(d, "recoverLocalBtn")
        self.wait_text(d, "banner", "Nenhum arquivo recuperado: %d arquivo(s) com falha. %s" % (len(self.fx["files"]), gone))
        self.at_both_sizes(d, "disk-gone")


if __name__ == "__main__":
    q.main()
