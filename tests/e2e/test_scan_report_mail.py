"""The scan report by e-mail: a scan started from the environment by a user
whose session was saved earlier ends, and its report reaches the (real,
loopback) SMTPS server addressed to that user."""
import json
import os
import re

import mail_e2e
import quarno_e2e as q

SESSION = {"provider": "local", "access_token": "", "refresh_token": None, "expires_at": 18446744073709551615,
           "email": "rita@example.test", "name": "Rita Souza", "picture": None}


class ScanReportMail(q.DesktopTest):
    def test_report_of_a_finished_scan(self):
        smtp_log = mail_e2e.start_smtps(self)
        with open(os.path.join(self.app_dir(), "auth.json"), "w") as f:
            json.dump(SESSION, f)
        image = os.path.join(self.tmp, "small.img")
        with open(image, "wb") as f:
            f.write(b"\0" * (2 * 1024 * 1024))
        self.start_program(env=dict(self.env, QUARNO_AUTO_SCAN_DEVICE=image))
        q.wait_until(lambda: mail_e2e.received(smtp_log), 60, 0.2, "the scan report")
        mail = mail_e2e.received(smtp_log)[0]
        self.assertIn("To: <rita@example.test>\r\n", mail)
        self.assertIn("Subject: =?UTF-8?B?UXVhcm5vIFBybyDigJQgVmFycmVkdXJhIGNvbmNsdcOtZGE=?=\r\n", mail)
        body = mail.split("\r\n\r\n", 1)[1]
        self.assertRegex(body, re.compile(
            r"^Olá Rita Souza,\r\n\r\nA varredura no dispositivo " + re.escape(image) + r" foi concluída!\r\n\r\n"
            r"Resumo:\r\n- Arquivos encontrados: 0\r\n- Recuperáveis íntegros: 0\r\n- Duração: \d+s\r\n"
            r"- Velocidade média: \d+\.\d MB/s\r\n\r\nEquipe Quarno Pro\r\n$"))


if __name__ == "__main__":
    q.main()
