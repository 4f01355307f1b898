"""A forgotten password, through the page's own reset box: the code arrives by
real SMTPS (a loopback server with implicit TLS on port 465 and a test CA given
to the program's curl through CURL_CA_BUNDLE), is typed back, and the new
password signs in."""
import base64
import json
import os
import re
import subprocess

import page_e2e as p
import quarno_e2e as q

TOOLS = os.path.join(q.SOURCE_DIR, "tests", "tools")
USER, PASSWORD = "sender@example.test", "app-pass-e2e"
EMAIL = "rita@example.test"


class PagePasswordReset(p.PageTest):
    def setUp(self):
        super().setUp()
        self.smtp_log = os.path.join(self.tmp, "smtp.log")
        certs = os.path.join(self.tmp, "certs")
        self.server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(TOOLS, "smtps_stub.py"), certs, self.smtp_log, USER, PASSWORD],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop_server)
        words = self.server.stdout.readline().split()  # "PORT 465 HOST <address>", bounded by the stub itself
        self.assertEqual(words[:3], ["PORT", "465", "HOST"], "the SMTPS server did not start")
        self.env["CURL_CA_BUNDLE"] = os.path.join(certs, "ca.pem")
        with open(os.path.join(self.app_dir(), "mail_service.json"), "w") as f:
            json.dump({"smtp_host": words[3], "relay_url": "https://127.0.0.1:9"}, f)
        # Written in the clear by hand, as a user may: the program still reads it.
        with open(os.path.join(self.app_dir(), "smtp.json"), "w") as f:
            json.dump({"from_email": USER, "app_password": PASSWORD, "enabled": True}, f)

    def stop_server(self):
        self.server.terminate()
        self.server.wait(timeout=10)

    def mails(self):
        try:
            with open(self.smtp_log, encoding="utf-8") as f:
                return [base64.b64decode(json.loads(line)["data"]).decode("utf-8") for line in f]
        except OSError:
            return []

    def test_code_by_mail_then_new_password(self):
        with self.page() as d:
            status, body = q.fetch_json(d, "/api/auth/register?name=Rita&email=" + EMAIL + "&password=antiga-1")
            self.assertEqual((status, body), (200, {"ok": True}))
            q.fetch_json(d, "/api/auth/logout")
            d.get("quarno://localhost/index.html")
            self.wait_js(d, "typeof pollState === 'function' && "
                            "!document.getElementById('loginOverlay').classList.contains('hidden')", 15,
                         "the sign-in overlay")
            self.type_into(d, "authEmail", EMAIL)
            self.click(d, "forgotLink")
            self.assertEqual(self.js(d, "document.getElementById('forgotEmail').value"), EMAIL)
            self.click(d, "sendCodeBtn")
            self.wait_text(d, "loginStatusMsg", "Código enviado para seu e-mail!", timeout=30)

            codes = [m for m in self.mails() if "Código de verificação: " in m]
            self.assertEqual(len(codes), 1)
            self.assertIn("To: <%s>\r\n" % EMAIL, codes[0])
            code = re.search(r"Código de verificação: (\d{6})\r\n", codes[0]).group(1)

            self.type_into(d, "forgotCode", code)
            self.type_into(d, "forgotNewPass", "nova-senha-2")
            self.click(d, "resetPassBtn")
            self.wait_text(d, "loginStatusMsg", "Senha redefinida! Faça login com a nova senha.", timeout=30)
            self.assertFalse(self.visible(d, "forgotBox"))
            self.shot(d, "password-reset")

            self.type_into(d, "authPass", "nova-senha-2")
            self.click(d, "localSubmitBtn")
            self.wait_js(d, "document.getElementById('loginOverlay').classList.contains('hidden')", 15,
                         "the sign-in with the new password")
        self.assertIn("Senha redefinida via código para " + EMAIL, self.app_log())
        self.assertNotIn(code, self.app_log())


if __name__ == "__main__":
    q.main()
