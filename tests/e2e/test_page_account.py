"""The sign-in overlay, the user box and the account settings with a local
account, through the page's own inputs and buttons."""
import json
import os

import page_e2e as p
import quarno_e2e as q

EMAIL = "bia@example.com"
PASSWORD = "primeira-senha"


class PageAccount(p.PageTest):
    def overlay_shown(self, d):
        return self.visible(d, "loginOverlay")

    def user_box(self, d):
        return [self.text(d, "userName"), self.text(d, "userEmail"), self.text(d, "userBtn")]

    def smtp_enabled(self):
        with open(os.path.join(self.app_dir(), "smtp.json"), encoding="utf-8") as f:
            return json.load(f)["enabled"]

    def test_register_sign_out_sign_in_and_settings(self):
        with self.page() as d:
            if q.fetch_api(d, "/api/auth/status")["status"] == 404:
                self.skipTest("the account endpoints are not in this build")
            self.wait_js(d, "!document.getElementById('loginOverlay').classList.contains('hidden')", 10,
                         "the sign-in overlay")
            self.assertEqual(self.user_box(d), ["Não conectado", "Faça login para acessar", "Entrar"])
            self.shot(d, "sign-in")

            # A wrong sign-in shows the program's own message.
            self.type_into(d, "authEmail", EMAIL)
            self.type_into(d, "authPass", PASSWORD)
            self.click(d, "localSubmitBtn")
            self.wait_text(d, "loginStatusMsg", lambda t: t not in ("", "Falha na autenticação."))
            self.assertTrue(self.overlay_shown(d))

            self.click(d, "tabRegBtn")
            self.assertEqual(self.text(d, "localSubmitBtn"), "Criar Conta e Entrar")
            self.assertEqual(self.text(d, "loginStatusMsg"), "")
            self.type_into(d, "authName", "  Bia <b>Souza</b>  ")
            self.type_into(d, "authEmail", "  " + EMAIL + " ")
            self.type_into(d, "authPass", PASSWORD)
            self.click(d, "localSubmitBtn")
            self.wait_js(d, "document.getElementById('loginOverlay').classList.contains('hidden')", 15,
                         "the overlay to close")
            # Names are trimmed before sending and shown as text.
            self.assertEqual(self.user_box(d), ["Bia <b>Souza</b>", EMAIL, "Sair da Conta"])
            self.assertEqual(self.js(d, "document.querySelectorAll('#userBox b').length"), 0)

            # Sign out: the overlay comes back and the box says so.
            self.click(d, "userBtn")
            self.wait_js(d, "authLoggedIn === false", 10, "the sign-out")
            self.assertTrue(self.overlay_shown(d))
            self.assertEqual(self.user_box(d), ["Não conectado", "Faça login para acessar", "Entrar"])

            self.click(d, "tabLoginBtn")
            self.assertFalse(self.visible(d, "authName"))
            self.type_into(d, "authEmail", EMAIL)
            self.type_into(d, "authPass", PASSWORD)
            self.click(d, "localSubmitBtn")
            self.wait_js(d, "document.getElementById('loginOverlay').classList.contains('hidden')", 15,
                         "the sign-in")

            self.click(d, "gearBtn")
            self.wait_js(d, "!document.getElementById('settingsModal').classList.contains('hidden')", 10,
                         "the settings dialog")
            self.assertTrue(self.visible(d, "changePassSection"))
            self.assertFalse(self.visible(d, "googleAccountNote"))
            self.shot(d, "settings")

            # The e-mail switch is stored by the program.
            if d.find_element("id", "smtpEnabledCheck").is_selected():
                self.click(d, "smtpEnabledCheck")
                self.wait_text(d, "settingsMsg", "Notificações por e-mail desativadas.")
                self.assertFalse(self.smtp_enabled())
            self.click(d, "smtpEnabledCheck")
            self.wait_text(d, "settingsMsg", "Notificações por e-mail ativadas!")
            self.assertTrue(self.smtp_enabled())

            # A wrong current password is refused with the program's message; the right one works.
            self.type_into(d, "curPassInput", "nao-e-esta")
            self.type_into(d, "newPassInput", "segunda-senha")
            self.click(d, "changePassBtn")
            self.wait_text(d, "settingsMsg", lambda t: t not in ("Notificações por e-mail ativadas!", "",
                                                                 "Senha alterada com sucesso!"))
            self.type_into(d, "curPassInput", PASSWORD)
            self.click(d, "changePassBtn")
            self.wait_text(d, "settingsMsg", "Senha alterada com sucesso!")

            # Reopening empties the message and both password inputs.
            self.click(d, "settingsClose")
            self.click(d, "gearBtn")
            self.wait_js(d, "!document.getElementById('settingsModal').classList.contains('hidden')", 10,
                         "the settings dialog")
            self.assertEqual([self.text(d, "settingsMsg"), self.js(d, "curPassInput.value"),
                              self.js(d, "newPassInput.value")], ["", "", ""])
            self.assertTrue(d.find_element("id", "smtpEnabledCheck").is_selected())

            # Removing the account signs out at once.
            self.click(d, "deleteAccountBtn")
            self.wait_js(d, "authLoggedIn === false && !document.getElementById('loginOverlay')"
                            ".classList.contains('hidden')", 10, "the removal")
            self.assertFalse(self.visible(d, "settingsModal"))
            self.type_into(d, "authEmail", EMAIL)
            self.type_into(d, "authPass", "segunda-senha")
            self.click(d, "localSubmitBtn")
            self.wait_text(d, "loginStatusMsg", lambda t: t not in ("", "Falha na autenticação."))
            self.assertTrue(self.overlay_shown(d))


if __name__ == "__main__":
    q.main()
