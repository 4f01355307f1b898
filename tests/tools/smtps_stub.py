#!/usr/bin/python3
"""Loopback SMTP server with implicit TLS on port 465 for the mail tests.

Usage: smtps_stub.py CERT_DIR LOG_FILE USER PASSWORD
The port is fixed, so each server takes a loopback address of its own (a
random 127.x.y.z; tests running at the same time never meet) and prints
"PORT 465 HOST <address>" once it listens. AUTH must give USER and PASSWORD. A
recipient whose address starts with "reject" is refused (550). Every accepted
message is appended to LOG_FILE as one JSON line: the login used, the envelope
sender and recipients, and the exact message bytes (Base64).
"""
import base64
import logging
import warnings
import json
import random
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from test_ca import ensure_certs  # noqa: E402

cert_dir, log_file, user, password = sys.argv[1:5]
warnings.filterwarnings("ignore")
logging.disable(logging.WARNING)  # aiosmtpd warns about AUTH without STARTTLS: TLS is implicit here
logins = []


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode("utf-8", "replace")
    ok = login == user and auth_data.password.decode("utf-8", "replace") == password
    if ok:
        logins.append(login)
    return AuthResult(success=ok, handled=False)  # a refusal answers 535


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("reject"):
            return "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with open(log_file, "a") as f:
            f.write(json.dumps({"login": logins[-1] if logins else None,
                                "mail_from": envelope.mail_from,
                                "rcpt_tos": envelope.rcpt_tos,
                                "data": base64.b64encode(envelope.original_content).decode()}) + "\n")
        return "250 Message accepted"


controller = None
for attempt in range(20):
    host = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
    _, cert, key = ensure_certs(cert_dir, host)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    candidate = Controller(Handler(), hostname=host, port=465, ssl_context=ctx,
                           authenticator=authenticator, auth_require_tls=False, auth_required=True,
                           decode_data=False)
    try:
        candidate.start()
    except Exception:
        continue
    controller = candidate
    break
if controller is None:
    sys.exit("no free loopback address for port 465")
print("PORT 465 HOST", host, flush=True)
try:
    while True:
        time.sleep(3600)
finally:
    controller.stop()
