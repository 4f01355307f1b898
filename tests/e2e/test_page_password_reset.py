"""A forgotten password, through the page's own reset box: the code arrives by
real SMTPS (a loopback server with implicit TLS on port 465 and a test CA given
to the program's curl through CURL_CA_BUNDLE), is typed back, and the new
password signs in."""
import re

import mail_e2e
import page_e2e as p
import quarno_e2e as q

EMAIL = "rita@example.test"


class PagePasswordReset(p.PageTest):
    def setUp(self):
        super().setUp()
        self.smtp_log = mail_e2e.start_smtps(self)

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

            codes = [m for m in mail_e2e.received(self.smtp_log) if "Código de verificação: " in m]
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
