"""Real mail for the desktop tests: a loopback SMTPS server (implicit TLS on
port 465 at a loopback address of its own, a test CA handed to the program's
curl through CURL_CA_BUNDLE) and the settings that point the program at it."""
import base64
import json
import os
import subprocess

import quarno_e2e as q

TOOLS = os.path.join(q.SOURCE_DIR, "tests", "tools")
USER, PASSWORD = "sender@example.test", "app-pass-e2e"


def start_smtps(test):
    """Starts the server for `test` (a DesktopTest, before its program starts)
    and writes the program's mail settings; the server's log path."""
    log = os.path.join(test.tmp, "smtp.log")
    certs = os.path.join(test.tmp, "certs")
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(TOOLS, "smtps_stub.py"), certs, log, USER, PASSWORD],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def stop():
        server.terminate()
        server.wait(timeout=10)
    test.addCleanup(stop)
    words = server.stdout.readline().split()  # "PORT 465 HOST <address>"; the stub gives up on its own
    test.assertEqual(words[:3], ["PORT", "465", "HOST"], "the SMTPS server did not start")
    test.env["CURL_CA_BUNDLE"] = os.path.join(certs, "ca.pem")
    os.makedirs(test.app_dir(), exist_ok=True)
    with open(os.path.join(test.app_dir(), "mail_service.json"), "w") as f:
        json.dump({"smtp_host": words[3], "relay_url": "https://127.0.0.1:9"}, f)
    # Written in the clear by hand, as a user may: the program still reads it.
    with open(os.path.join(test.app_dir(), "smtp.json"), "w") as f:
        json.dump({"from_email": USER, "app_password": PASSWORD, "enabled": True}, f)
    return log


def received(log):
    """The messages the server accepted, as text, oldest first."""
    try:
        with open(log, encoding="utf-8") as f:
            return [base64.b64decode(json.loads(line)["data"]).decode("utf-8") for line in f]
    except OSError:
        return []
