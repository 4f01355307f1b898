"""The local API from the page's own origin, through a WebDriver session on
the program's window; the view keeps to the program's own pages."""
import os
import time

import quarno_e2e as q


class LocalApi(q.DesktopTest):
    def test_endpoints_answer_the_page_with_their_headers(self):
        with self.webdriver_session() as driver:
            self.assertTrue(driver.current_url.startswith("quarno://localhost/"))
            for method in ("GET", "POST"):
                answer = q.fetch_api(driver, "/api/permissions/check", method, "{}" if method == "POST" else None)
                self.assertEqual(answer["status"], 200, answer)
                self.assertEqual(answer["type"], "application/json; charset=utf-8")
                self.assertEqual(answer["cors"], "*")
                self.assertEqual(answer["text"], '{"full_disk_access":true,"is_admin":true,"os":"other"}')
            missing = q.fetch_api(driver, "/api/no-such-thing")
            self.assertEqual((missing["status"], missing["type"], missing["cors"], missing["text"]),
                             (404, "text/plain", "*", "Not Found"))
            refused = q.fetch_api(driver, "/api/notifications?x=%00")
            self.assertEqual(refused["status"], 400)
            font = q.fetch_api(driver, "/assets/Inter.ttf")
            self.assertEqual((font["status"], font["type"]), (200, "font/ttf"))

    def test_foreign_documents_never_load_and_web_links_go_to_the_browser(self):
        opened = os.path.join(self.tmp, "opened.txt")
        stand_in = os.path.join(self.bin_dir, "xdg-open")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % opened)
        os.chmod(stand_in, 0o755)
        with self.webdriver_session() as driver:
            start = driver.current_url
            for target in ("file:///etc/hostname", "data:text/html,<p id=x>foreign</p>",
                           "http://127.0.0.1:9/page"):
                driver.execute_script("location.href = arguments[0];", target)
                time.sleep(0.5)
                self.assertEqual(driver.current_url, start, target)
                # The page is still ours and still reaches the API.
                self.assertEqual(q.fetch_api(driver, "/api/permissions/check")["status"], 200)

            # A link the user clicks to the web opens in the browser, not in the view.
            driver.execute_script("""
                const a = document.createElement('a');
                a.id = 'web-link'; a.href = 'https://example.invalid/ajuda?x=1&y=2'; a.textContent = 'ajuda';
                a.style = 'position:fixed;left:10px;top:40px;font-size:40px;z-index:99999;background:#fff';
                document.body.appendChild(a);""")
            driver.find_element("id", "web-link").click()
            recorded = q.wait_until(lambda: os.path.exists(opened) and open(opened).read(), 10,
                                    what="the browser stand-in")
            self.assertEqual(recorded, "https://example.invalid/ajuda?x=1&y=2\n")
            self.assertEqual(driver.current_url, start)

    def test_image_picker_waits_for_the_chooser_without_holding_the_window(self):
        image = os.path.join(self.tmp, "disco teste.img")
        with open(image, "wb") as f:
            f.write(b"\0" * 4096)
        with self.webdriver_session() as driver:
            driver.execute_script("""
                window.__pick = null;
                fetch('quarno://localhost/api/pick-image').then(r => r.json())
                  .then(v => { window.__pick = v; }, e => { window.__pick = {failed: String(e)}; });""")
            chooser = self.find_window("Selecione uma imagem de disco (.img / .dmg raw)", timeout=20)
            # The dialog is open and the request pending, yet the page is answered.
            self.assertIsNone(driver.execute_script("return window.__pick;"))
            for path in ("/api/state", "/api/notifications"):
                answer = q.fetch_api(driver, path)
                self.assertEqual(answer.get("status"), 200, (path, answer))
            status, body = q.fetch_json(driver, "/api/notifications")
            self.assertIn("Dialogo arquivo (thread principal)", " ".join(body["items"]))
            self.screenshot("image-chooser")
            self.choose_file_in_dialog("Selecione uma imagem de disco (.img / .dmg raw)", image)
            picked = q.wait_until(lambda: driver.execute_script("return window.__pick;"), 20, what="the pick answer")
            self.assertEqual(picked, {"path": image})
            del chooser


if __name__ == "__main__":
    q.main()
