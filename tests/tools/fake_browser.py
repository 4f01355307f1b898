#!/usr/bin/python3
"""Plays the user's browser for sign-in tests, installed as `xdg-open` on PATH.

Given the authorization URL it records it, optionally pesters the loopback
listener first (FAKE_BROWSER_STRAYS=1: a client that connects and says
nothing, a request for another path, a redirect with a wrong state), then
follows the URL to the stand-in server, which redirects to the listener, and
saves what the listener answered. Runs in the background: the program does not
wait for its browser."""
import os
import socket
import ssl
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

out_dir = os.environ["FAKE_BROWSER_DIR"]


def save(name, data):
    with open(os.path.join(out_dir, name + ".tmp"), "wb") as f:
        f.write(data)
    os.replace(os.path.join(out_dir, name + ".tmp"), os.path.join(out_dir, name))


# Socket timeouts are safety nets only: on a busy machine the program and the
# stand-in server answer late, and a browser that gave up would fail a sign-in
# that was on its way.
TIMEOUT = 120


def raw_request(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(text.encode())
        chunks = []
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            chunks.append(piece)
        return b"".join(chunks)


def main():
    url = sys.argv[1]
    save("url", url.encode())
    if os.fork() != 0:
        return  # the opener returns at once, like a real one
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    port = urllib.parse.urlsplit(query["redirect_uri"]).port
    if os.environ.get("FAKE_BROWSER_STRAYS") == "1":
        idle = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        save("stray_path", raw_request(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"))
        save("stray_state", raw_request(port, "GET /callback?code=abc&state=forged HTTP/1.1\r\n\r\n"))
        idle.close()
    ctx = ssl.create_default_context(cafile=os.environ["CURL_CA_BUNDLE"])
    try:
        with urllib.request.urlopen(url, context=ctx, timeout=TIMEOUT) as r:
            save("page", r.read())
    except Exception as e:  # noqa: BLE001 - the test reads what happened
        save("page_error", repr(e).encode())


if __name__ == "__main__":
    main()
