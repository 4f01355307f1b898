"""The Editar menu's accelerators acting in a page input, the copy and cut
scripts reaching the clipboard through the IPC message, and copied text that
stays on the clipboard once the window has closed."""
import os
import subprocess
import time

import quarno_e2e as q

FIELD = """
const t = document.createElement('textarea');
t.id = 'edit-probe';
t.style = 'position:fixed;left:20px;top:60px;width:400px;height:80px;z-index:99999';
document.body.appendChild(t);
window.__inputs = 0;
t.addEventListener('input', () => { window.__inputs++; });
t.focus();
"""


class EditMenu(q.DesktopTest):
    def keys(self, *keys):
        self.x("xdotool", "key", "--delay", "30", *keys)

    def field(self, driver):
        return driver.execute_script(
            "const t = document.getElementById('edit-probe');"
            "return [t.value, t.selectionStart, t.selectionEnd, window.__inputs];")

    def type_into_field(self, driver, wid, text):
        """Types into the probe field. Keys reach the page only once the web
        view holds the keyboard focus, which a busy machine may give late: a
        click inside the field gives it, and a lost first try is typed again."""
        for _ in range(3):
            self.x("xdotool", "windowfocus", "--sync", wid)
            self.x("xdotool", "mousemove", "--window", wid, "120", "115", "click", "1")
            driver.execute_script("document.getElementById('edit-probe').focus();")
            self.x("xdotool", "type", "--delay", "5", text)
            try:
                q.wait_until(lambda: self.field(driver)[0] == text, 5, what="typed text")
                return
            except AssertionError:
                driver.execute_script("document.getElementById('edit-probe').value = '';")
        self.fail("the typed text never reached the page")

    def test_accelerators_run_the_page_scripts(self):
        with self.webdriver_session() as driver:
            driver.execute_script(FIELD)
            self.type_into_field(driver, self.find_window(), "olá mundo")

            # Select all, copy: the clipboard gets the field's text.
            self.keys("ctrl+a")
            q.wait_until(lambda: self.field(driver)[1:3] == [0, 9], 5, what="selection")
            self.keys("ctrl+c")
            q.wait_until(lambda: self.clipboard() == "olá mundo", 5, what="copied text")

            # Cut: the field empties (an input event fires) and the clipboard keeps the text.
            inputs = self.field(driver)[3]
            self.keys("ctrl+x")
            q.wait_until(lambda: self.field(driver)[0] == "", 5, what="cut")
            self.assertGreater(self.field(driver)[3], inputs)
            self.assertEqual(self.clipboard(), "olá mundo")

            # Paste: quotes, backslashes, line breaks and accents arrive unchanged.
            tricky = 'a "b" \\ c\nçã </script> ${x}'
            self.set_clipboard(tricky)
            self.keys("ctrl+v")
            q.wait_until(lambda: self.field(driver)[0] == tricky, 5, what="pasted text")

            # A cut with nothing selected changes nothing and empties the clipboard.
            self.keys("End")
            self.keys("ctrl+x")
            q.wait_until(lambda: self.clipboard() == "", 5, what="empty clipboard")
            self.assertEqual(self.field(driver)[0], tricky)

            log = self.app_log()
            for item in ("edit-select-all", "edit-copy", "edit-cut", "edit-paste"):
                self.assertIn("] Menu %s\n" % item, log)


    def test_copied_text_outlives_the_window(self):
        # With the desktop's clipboard manager running, and on a bare X
        # server where nothing would keep the text.
        for manager in (True, False):
            with self.subTest(manager=manager):
                keeper = None
                if manager:
                    keeper = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                                "clipboard_keeper.py")],
                                              env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.DEVNULL, text=True)
                    self.procs.append(keeper)
                    self.assertEqual(keeper.stdout.readline().strip(), "READY")
                self.set_clipboard("antes")
                text = "copiado na janela (%s)" % ("gerenciador" if manager else "sem gerenciador")
                with self.webdriver_session() as driver:
                    driver.execute_script(FIELD)
                    wid = self.find_window()
                    self.type_into_field(driver, wid, text)
                    self.keys("ctrl+a")
                    q.wait_until(lambda: self.field(driver)[1:3] == [0, len(text)], 5, what="selection")
                    self.keys("ctrl+c")
                    q.wait_until(lambda: self.clipboard() == text, 5, what="copied text")
                    program = self.session_pid
                    self.close_window(wid)
                    q.wait_until(lambda: ended(program), 20, 0.1, "the program to end")
                self.assertEqual(self.clipboard(), text)
                if keeper:
                    keeper.kill()
                    keeper.wait(timeout=10)
                # Whatever keeps the text lets go once something else is
                # copied (an xclip that serves one paste and ends, so that no
                # helper outlives the test).
                subprocess.run(["xclip", "-selection", "clipboard", "-loops", "1"], input="depois", text=True,
                               env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5,
                               check=True)
                self.assertEqual(self.clipboard(), "depois")


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


if __name__ == "__main__":
    q.main()
