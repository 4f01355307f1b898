"""Helpers of the page's end-to-end tests: the program's own window driven
through WebKitWebDriver, clicks and typing as a user does them, and the page's
state read back with small scripts. Every wait is bounded."""
import contextlib
import json
import os

from selenium.webdriver.common.by import By

import quarno_e2e as q

SHOTS = os.path.join(q.BUILD_DIR, "e2e-shots")
IMAGE_CHOOSER = "Selecione uma imagem de disco (.img / .dmg raw)"
FOLDER_CHOOSER = "Escolha a pasta de destino (use OUTRO disco)"
SAVE_CHOOSER = "Salvar Relatório Quarno (CSV)"
SHIM = os.path.join(q.BUILD_DIR, "tests", "shim", "quarno_test_shim.so")


class PageTest(q.DesktopTest):
    def setUp(self):
        super().setUp()
        # Notification mails (account created, scan finished) may only ever
        # knock on loopback, where nothing listens.
        # GTK's chooser starts in its "recent" list, where a typed folder can
        # be gone into but not chosen: start it in the current folder instead.
        # Its recently-used list stays in the test's folder too.
        settings = os.path.join(self.tmp, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        self.env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
                         "XDG_DATA_HOME": os.path.join(self.tmp, "data")})
        os.makedirs(self.app_dir(), exist_ok=True)
        with open(os.path.join(self.app_dir(), "mail_service.json"), "w") as f:
            json.dump({"smtp_host": "127.0.0.1", "relay_url": "https://127.0.0.1:9"}, f)

    @contextlib.contextmanager
    def page(self, slow_image=None, usec_per_mib=0):
        """A session on the page once its start has run. With slow_image, reads
        of that file are slowed down (the test shim), so a scan can be watched."""
        if slow_image:
            self.assertTrue(os.path.exists(SHIM), "the test shim is not built: " + SHIM)
            self.env["LD_PRELOAD"] = SHIM
            self.env["QUARNO_TEST_SLOW"] = "%s:%d" % (slow_image, usec_per_mib)
        with self.webdriver_session() as driver:
            driver.implicitly_wait(0)
            q.wait_until(lambda: driver.execute_script(
                "return document.readyState === 'complete' && typeof pollState === 'function'"), 15,
                what="the page's start")
            yield driver

    # --- reading the page --------------------------------------------------------
    def js(self, driver, expr, *args):
        return driver.execute_script("return (" + expr + ");", *args)

    def wait_js(self, driver, expr, timeout=15, what=None, *args):
        return q.wait_until(lambda: self.js(driver, expr, *args), timeout, 0.1, what or expr)

    def text(self, driver, element_id):
        return self.js(driver, "document.getElementById(arguments[0]).textContent", element_id)

    def visible(self, driver, element_id):
        """The element and every element around it are shown."""
        return self.js(driver, "document.getElementById(arguments[0]).closest('.hidden') === null", element_id)

    def wait_text(self, driver, element_id, want, timeout=15):
        """Waits until the element's text equals want (or passes want when callable)."""
        check = want if callable(want) else (lambda t: t == want)
        last = [None]

        def probe():
            last[0] = self.text(driver, element_id)
            return check(last[0])
        try:
            q.wait_until(probe, timeout, 0.1, "#%s text" % element_id)
        except AssertionError:
            raise AssertionError("#%s kept %r, wanted %r" % (element_id, last[0], want)) from None
        return last[0]

    # --- acting on it ------------------------------------------------------------
    def click(self, driver, element_id):
        driver.find_element(By.ID, element_id).click()

    def click_css(self, driver, selector):
        driver.find_element(By.CSS_SELECTOR, selector).click()

    def click_text(self, driver, tag, text):
        """Clicks the visible element of that tag whose text is exactly text."""
        for el in driver.find_elements(By.TAG_NAME, tag):
            if el.text.strip() == text and el.is_displayed():
                el.click()
                return
        raise AssertionError("no visible <%s> reading %r" % (tag, text))

    def type_into(self, driver, element_id, text):
        el = driver.find_element(By.ID, element_id)
        el.clear()
        el.send_keys(text)

    def shot(self, driver, name):
        # Two animation frames: what the last change drew is on screen.
        driver.execute_async_script("const done = arguments[0];"
                                    " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        return self.driver_screenshot(driver, "page-" + name)

    def choose_folder_in_dialog(self, title, folder, timeout=20):
        """The chooser starts in the current folder (see setUp), where a typed
        path and Return choose that folder. Give an empty folder: the location
        line would complete a lone subfolder's name."""
        self.choose_file_in_dialog(title, folder, timeout)

    def cancel_dialog(self, title, timeout=20):
        """Closes the chooser titled `title` with Escape and waits until it is gone."""
        wid = self.find_window(title, timeout=timeout)
        self.x("xdotool", "windowfocus", "--sync", wid)
        self.x("xdotool", "key", "Escape")
        q.wait_until(lambda: wid not in self.x("xdotool", "search", "--onlyvisible", "--name", ".", check=False).split(),
                     10, 0.1, "the chooser to close")

    def save_file_in_dialog(self, title, path, timeout=20):
        """A save chooser offers its default name with the part before the
        extension selected: replace all of it with the path."""
        self.choose_file_in_dialog(title, path, timeout, select_key="ctrl+a")

    # --- flows shared by the tests ---------------------------------------------------
    def sign_in_if_asked(self, driver, email="ana@example.com", password="senha-forte-1"):
        """Registers a local account through the overlay when the page shows it."""
        if not self.js(driver, "!document.getElementById('loginOverlay').classList.contains('hidden')"):
            return False
        self.click(driver, "tabRegBtn")
        self.type_into(driver, "authName", "Ana Teste")
        self.type_into(driver, "authEmail", email)
        self.type_into(driver, "authPass", password)
        self.click(driver, "localSubmitBtn")
        self.wait_js(driver, "document.getElementById('loginOverlay').classList.contains('hidden')", 15,
                     "the sign-in overlay to close")
        return True

    def file_index(self, driver, name):
        return self.js(driver, "visibleFiles.findIndex(f => f.name === arguments[0])", name)

    def cell_text(self, driver, name, column):
        return self.row_cell(driver, name, column).get_property("textContent")

    def row_cell(self, driver, name, column):
        """The cell (1-based column) of the table row listing name."""
        i = self.file_index(driver, name)
        self.assertGreaterEqual(i, 0, "%r is not listed" % name)
        cell = driver.find_element(By.CSS_SELECTOR, '#filesList .frow[data-idx="%d"] > :nth-child(%d)' % (i, column))
        # The table scrolls on its own: bring the row into its view first.
        driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", cell)
        return cell
