#!/usr/bin/python3
"""Loopback HTTPS server for tests of the curl callers.

Usage: https_stub.py CERT_DIR LOG_FILE [RELAY_KEY]
Prints "PORT <n>" on its first line once it listens on 127.0.0.1. Every
request is appended to LOG_FILE as one JSON line (method, path, headers, body).

Paths:
  /json            200, {"ok": true, "method": ..., "body": ...}
  /html            500, an HTML error page
  /slow            waits 1.5 s, then answers like /json
  /status/<n>      answers status n with the body {"id": "abc"}
  /send            the e-mail relay: 401 unless X-Quarno-Key is RELAY_KEY,
                   400 unless the body is a JSON object with exactly the
                   members body, subject, to in that order; else the status
                   named by the subject's "[status=NNN]" mark, 200 by default
                   (a "[slow]" mark waits 1.5 s first).
"""
import http.server
import json
import re
import ssl
import sys
import time

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from test_ca import ensure_certs  # noqa: E402

cert_dir, log_file = sys.argv[1], sys.argv[2]
relay_key = sys.argv[3] if len(sys.argv) > 3 else ""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(log_file, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "headers": dict(self.headers.items()), "body": body}) + "\n")
        if self.path == "/json":
            return self.answer(200, json.dumps({"ok": True, "method": self.command, "body": body}))
        if self.path == "/html":
            return self.answer(500, "<html><body>Erro interno</body></html>", "text/html")
        if self.path == "/slow":
            time.sleep(1.5)
            return self.answer(200, json.dumps({"ok": True}))
        m = re.fullmatch(r"/status/(\d+)", self.path)
        if m:
            return self.answer(int(m.group(1)), json.dumps({"id": "abc"}))
        if self.path == "/send":
            if self.headers.get("X-Quarno-Key") != relay_key:
                return self.answer(401, json.dumps({"error": "bad key"}))
            try:
                pairs = json.loads(body, object_pairs_hook=lambda p: p)
            except ValueError:
                return self.answer(400, json.dumps({"error": "not json"}))
            if not isinstance(pairs, list) or [k for k, _ in pairs] != ["body", "subject", "to"]:
                return self.answer(400, json.dumps({"error": "member order"}))
            if "[slow]" in dict(pairs)["subject"]:
                time.sleep(1.5)
            mark = re.search(r"\[status=(\d+)\]", dict(pairs)["subject"])
            status = int(mark.group(1)) if mark else 200
            return self.answer(status, json.dumps({"queued": status == 200}))
        return self.answer(404, json.dumps({"error": "no such path"}))

    do_GET = do_POST = do_PUT = handle_any


_, cert, key = ensure_certs(cert_dir)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
