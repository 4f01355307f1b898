"""The banner never offers an action that can only fail and never claims one
that failed; scan errors show as text; the bell lists the log, newest first."""
import re

import page_e2e as p
import quarno_e2e as q

# Rewrites two answers of the program, leaving every other request alone:
# the platform name and the scan error are things this system never says.
STUB = """
window.__stub = arguments[0];
if (!window.__realFetch) {
  window.__realFetch = window.fetch;
  window.fetch = async (url, ...rest) => {
    const r = await window.__realFetch(url, ...rest);
    const path = String(url).replace('quarno://localhost', '').split('?')[0];
    const patch = window.__stub[path];
    if (!patch) return r;
    const body = Object.assign(await r.json(), patch);
    return new Response(JSON.stringify(body), {status: r.status, headers: {'content-type': 'application/json'}});
  };
}
return true;
"""
PERMISSION_ERROR = "Erro ao abrir o dispositivo: Permission denied (os error 13)"


class PageBanner(p.PageTest):
    def banner_buttons(self, d):
        return self.js(d, "[...document.querySelectorAll('#banner button')].map(b => b.textContent)")

    def test_permission_errors_offer_only_actions_that_can_work(self):
        with self.page() as d:
            self.sign_in_if_asked(d)
            # This system answers os "other": the error shows, with no buttons.
            self.assertEqual(q.fetch_json(d, "/api/permissions/check")[1]["os"], "other")
            self.wait_js(d, "platformOs === 'other'", 10, "the permission check")
            d.execute_script(STUB, {"/api/state": {"error": PERMISSION_ERROR}})
            self.js(d, "pollState() && true")
            self.wait_text(d, "banner", PERMISSION_ERROR)
            self.assertEqual(self.banner_buttons(d), [])
            # A number that only starts with 13 is no permission error anywhere.
            d.execute_script(STUB, {"/api/state": {"error": "falhou (os error 123)"},
                                    "/api/permissions/check": {"os": "macos"}})
            self.js(d, "checkPermissions() && true")
            self.wait_js(d, "platformOs === 'macos'", 10, "the stubbed platform")
            self.js(d, "pollState() && true")
            self.wait_text(d, "banner", "falhou (os error 123)")
            self.assertEqual(self.banner_buttons(d), [])

            # Where the actions exist, they are offered; their real answers here
            # are errors, and the banner says so instead of claiming success.
            d.execute_script(STUB, {"/api/state": {"error": PERMISSION_ERROR}})
            self.js(d, "pollState() && true")
            q.wait_until(lambda: len(self.banner_buttons(d)) == 2, 10, what="the authorization buttons")
            self.assertEqual(self.banner_buttons(d), ["Autorizar (Touch ID / Senha)", "Abrir Acesso Total ao Disco"])
            self.shot(d, "banner-authorization")
            self.click_text(d, "button", "Autorizar (Touch ID / Senha)")
            self.wait_text(d, "banner", "Disponível apenas no macOS")
            self.js(d, "pollState() && true")
            q.wait_until(lambda: len(self.banner_buttons(d)) == 2, 10, what="the buttons again")
            self.click_text(d, "button", "Abrir Acesso Total ao Disco")
            self.wait_text(d, "banner", "Disponível apenas no macOS")
            self.assertNotIn("Ajustes abertos", self.text(d, "banner"))

    def test_a_scan_that_cannot_open_its_device_shows_the_error(self):
        missing = self.tmp + "/nao-existe.img"
        with self.page() as d:
            self.sign_in_if_asked(d)
            self.js(d, "(preferredDest = 'local') && startScan(arguments[0]) && true", missing)
            self.wait_js(d, "scanStatus === 'error'", 15, "the scan to fail")
            banner = self.wait_text(d, "banner", lambda t: t and not t.startswith("Iniciando scan"))
            self.assertEqual(banner, q.fetch_json(d, "/api/state")[1]["error"])
            self.assertEqual(self.banner_buttons(d), [])
            self.assertTrue(self.visible(d, "scanNowBtn"))
            self.assertIsNone(self.js(d, "pollTimer"))

            # The bell shows the log's lines, newest first, dated. The account
            # mail fails in the background (nothing listens at the relay's
            # loopback port) and logs that: the bell opens once it has, so
            # that the log it shows and the one read here are the same.
            q.wait_until(lambda: "Aviso SMTP (ana@example.com)" in self.app_log(), 60, 0.1,
                         "the account mail's failure to be logged")
            self.click(d, "bellBtn")
            self.assertTrue(self.visible(d, "notifModal"))
            items = q.fetch_json(d, "/api/notifications")[1]["items"]
            self.assertTrue(items, "the scan request is logged")
            shown = self.wait_js(d, "document.querySelectorAll('#notifList .notif-item').length === arguments[0] &&"
                                    " [...document.querySelectorAll('#notifList .notif-item')].map(i => i.textContent)",
                                 10, "the notification items", len(items))
            for line, text in zip(items, shown):
                m = re.match(r"^\[(\d+)\]\s*(.*)$", line, re.S)
                self.assertRegex(text, r"^\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d")
                self.assertTrue(text.endswith(m.group(2)), (line, text))
            self.assertTrue(any("API /api/scan device=" + missing in t for t in shown))
            self.shot(d, "notifications")
            self.click(d, "notifClose")
            self.assertFalse(self.visible(d, "notifModal"))

            # Previews the program cannot answer (no such entry: 404).
            for ext, want in (("txt", "Não foi possível carregar o preview deste arquivo."),
                              ("jpg", "Clusters sobrescritos no disco — imagem corrompida ou irrecuperável.")):
                self.js(d, "previewFile(987654, arguments[0]) && true", ext)
                self.wait_text(d, "previewBox", want)


if __name__ == "__main__":
    q.main()
