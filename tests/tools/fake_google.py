#!/usr/bin/python3
"""A loopback HTTPS server that stands in for the Google endpoints the program
talks to: the OAuth authorization page and token endpoint, userinfo, the Drive
files collection (list, folder creation) and the upload collection (multipart,
resumable with a Location header). Uploaded bytes are stored as files, so a test
compares them with the source, and faults (a status, a delay, a broken
connection, a session without Location, a file stored and its answer lost, a
token revoked) are answered on demand.

    fake_google.py --dir STATE_DIR

writes STATE_DIR/ca.pem (the certificate to trust through CURL_CA_BUNDLE) and
STATE_DIR/port, and prints "PORT <n>", once it listens on 127.0.0.1. Tests steer it through
/_test/* on the same port:

    GET  /_test/state      files, folders, request log, counters
    POST /_test/faults     [{"method":…, "path":…, "contains":…, "times":…,
                              "status":…, "body":…, "headers": {…}, "delay":…,
                              "broken":…, "no_location":…,
                              "drop_after_store":…, "revoke":…}]
    POST /_test/config     {"tokens": [...], "expires_in": …, "userinfo": {…},
                              "auth_mode": "code"|"deny"|"wrong_state",
                              "refresh_fails": bool, "max_page_size": n,
                              "files": [{"id", "name", "parents", "mimeType",
                                         "size", "content_b64"}]}

A fault with "drop_after_store" stores the upload and then drops the
connection without an answer; "revoke" forgets the request's access token (as
when the user revokes the program's access) and answers 401. Listings give
md5Checksum when the request's fields ask for it.
    POST /_test/reset      forget files, log and faults
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = "application/vnd.google-apps.folder"
LOCK = threading.Lock()


class State:
    def __init__(self, directory):
        self.dir = directory
        self.blobs = os.path.join(directory, "blobs")
        os.makedirs(self.blobs, exist_ok=True)
        self.reset()

    def reset(self):
        self.files = {}  # id -> {id,name,parents,mimeType,size,sha256,md5,path}
        self.log = []
        self.faults = []
        self.sessions = {}  # upload id -> {method, file_id, meta}
        self.codes = {}  # code -> {challenge, redirect_uri, client_id}
        self.tokens = {"tok-test"}
        self.refresh_tokens = {"refresh-test"}
        self.expires_in = 3599
        self.userinfo = {"email": "ana@example.com", "name": "Ana", "picture": "https://example.com/a.png"}
        self.auth_mode = "code"
        self.refresh_fails = False
        self.max_page_size = None
        self.counters = {"token_code": 0, "token_refresh": 0, "uploads": 0, "creates": 0}
        self.next_id = 1
        self.inflight = 0
        self.max_inflight = 0

    def new_id(self, prefix="f"):
        self.next_id += 1
        return f"{prefix}{self.next_id:06d}"


def parse_query_literal(text, i):
    """Reads a single-quoted literal at text[i] with the \\ and \' escapes."""
    assert text[i] == "'"
    i += 1
    out = []
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
            continue
        if c == "'":
            return "".join(out), i + 1
        out.append(c)
        i += 1
    raise ValueError("unterminated literal")


def parse_q(q):
    """The conditions of a Drive query as (kind, value) pairs."""
    conds = []
    i = 0
    while i < len(q):
        if q.startswith(" and ", i):
            i += 5
        elif q.startswith("mimeType='", i):
            v, i = parse_query_literal(q, i + 9)
            conds.append(("mime", v))
        elif q.startswith("name contains '", i):
            v, i = parse_query_literal(q, i + 14)
            conds.append(("contains", v))
        elif q.startswith("name='", i):
            v, i = parse_query_literal(q, i + 5)
            conds.append(("name", v))
        elif q.startswith("'", i):
            v, i = parse_query_literal(q, i)
            if not q.startswith(" in parents", i):
                raise ValueError("bad query near " + q[i:])
            i += len(" in parents")
            conds.append(("parent", v))
        elif q.startswith("trashed=false", i):
            i += len("trashed=false")
        else:
            raise ValueError("bad query near " + q[i:])
    return conds


def matches(f, conds):
    for kind, v in conds:
        if kind == "mime" and f["mimeType"] != v:
            return False
        if kind == "contains" and v.lower() not in f["name"].lower():
            return False
        if kind == "name" and f["name"].lower() != v.lower():
            return False
        if kind == "parent" and v not in f["parents"]:
            return False
    return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeGoogle/1"

    def log_message(self, *args):
        pass

    # ---- plumbing
    def answer(self, status, body=b"", ctype="application/json; charset=UTF-8", headers=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def read_body_chunks(self):
        """Yields the request body piece by piece (Content-Length or chunked)."""
        te = self.headers.get("Transfer-Encoding", "")
        if "chunked" in te.lower():
            while True:
                line = self.rfile.readline()
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return
                left = size
                while left:
                    piece = self.rfile.read(min(left, 1 << 20))
                    if not piece:
                        raise ConnectionError("short chunk")
                    left -= len(piece)
                    yield piece
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length", "0") or 0)
            while left:
                piece = self.rfile.read(min(left, 1 << 20))
                if not piece:
                    raise ConnectionError("short body")
                left -= len(piece)
                yield piece

    def read_body(self):
        return b"".join(self.read_body_chunks())

    def record(self, extra=None):
        entry = {
            "method": self.command,
            "path": self.path,
            "authorization": self.headers.get("Authorization"),
            "content_type": self.headers.get("Content-Type"),
            "content_length": self.headers.get("Content-Length"),
            "transfer_encoding": self.headers.get("Transfer-Encoding"),
            "expect": self.headers.get("Expect"),
            "time": time.time(),
        }
        entry.update(extra or {})
        with LOCK:
            STATE.log.append(entry)
        return entry

    def take_fault(self):
        path = self.path
        with LOCK:
            for fault in STATE.faults:
                if fault.get("times", 1) <= 0:
                    continue
                if fault.get("method") and fault["method"] != self.command:
                    continue
                if not path.startswith(fault.get("path", "/")):
                    continue
                if fault.get("contains") and fault["contains"] not in path:
                    continue
                fault["times"] = fault.get("times", 1) - 1
                return dict(fault)
        return None

    def authorized(self):
        auth = self.headers.get("Authorization", "")
        with LOCK:
            return auth.startswith("Bearer ") and auth[7:] in STATE.tokens

    def deny(self):
        self.answer(401, {"error": {"code": 401, "message": "Invalid Credentials"}})

    # ---- dispatch
    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        route = url.path
        if route.startswith("/_test/"):
            return self.control(route)
        fault = self.take_fault()
        if fault and fault.get("broken"):
            # Read a little of the body, then drop the connection.
            try:
                next(self.read_body_chunks(), None)
            except Exception:
                pass
            self.record({"fault": "broken"})
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if fault and fault.get("delay"):
            time.sleep(fault["delay"])
        if fault and fault.get("revoke"):
            auth = self.headers.get("Authorization", "")
            with LOCK:
                STATE.tokens.discard(auth[7:] if auth.startswith("Bearer ") else auth)
            try:
                self.read_body()
            except Exception:
                pass
            self.record({"fault": "revoke"})
            return self.deny()
        if fault and fault.get("status"):
            try:
                self.read_body()
            except Exception:
                pass
            self.record({"fault": fault["status"]})
            return self.answer(fault["status"], fault.get("body", {"error": {"code": fault["status"]}}),
                               headers=fault.get("headers"))
        if route == "/o/oauth2/v2/auth":
            return self.authorize(url)
        if route == "/token":
            return self.token()
        if route == "/oauth2/v2/userinfo":
            return self.userinfo()
        if route == "/drive/v3/files":
            return self.files_get(url) if self.command == "GET" else self.files_create(url)
        if route.startswith("/upload/drive/v3/files"):
            return self.upload(url, fault)
        self.record()
        self.answer(404, "<html>not here</html>", "text/html")

    do_GET = do_POST = do_PATCH = do_PUT = dispatch

    # ---- test control
    def control(self, route):
        body = self.read_body()
        with LOCK:
            if route == "/_test/state":
                files = [dict(f) for f in STATE.files.values()]
                out = {"files": files, "log": STATE.log, "counters": STATE.counters,
                       "max_inflight": STATE.max_inflight}
            elif route == "/_test/faults":
                STATE.faults.extend(json.loads(body))
                out = {"ok": True}
            elif route == "/_test/config":
                cfg = json.loads(body)
                if "tokens" in cfg:
                    STATE.tokens |= set(cfg["tokens"])
                for key in ("expires_in", "userinfo", "auth_mode", "refresh_fails", "max_page_size"):
                    if key in cfg:
                        setattr(STATE, key, cfg[key])
                for f in cfg.get("files", []):
                    item = {"id": f["id"], "name": f["name"], "parents": f.get("parents", ["root"]),
                            "mimeType": f.get("mimeType", "application/octet-stream"),
                            "size": f.get("size"), "sha256": None, "md5": None, "path": None}
                    if "content_b64" in f:
                        data = base64.b64decode(f["content_b64"])
                        path = os.path.join(STATE.blobs, f["id"])
                        with open(path, "wb") as out:
                            out.write(data)
                        item.update({"size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                                     "md5": hashlib.md5(data).hexdigest(), "path": path})
                    STATE.files[f["id"]] = item
                out = {"ok": True}
            elif route == "/_test/reset":
                STATE.reset()
                out = {"ok": True}
            else:
                out = {"error": "unknown"}
        self.answer(200, out)

    # ---- OAuth
    def authorize(self, url):
        q = dict(urllib.parse.parse_qsl(url.query))
        self.record({"query": q})
        code = "4/" + secrets.token_urlsafe(12)  # a slash, so it arrives percent-encoded
        with LOCK:
            STATE.codes[code] = {"challenge": q.get("code_challenge"), "redirect_uri": q.get("redirect_uri"),
                                 "client_id": q.get("client_id")}
            mode = STATE.auth_mode
        target = q.get("redirect_uri", "")
        state = q.get("state", "")
        if mode == "deny":
            params = {"error": "access_denied", "state": state}
        elif mode == "wrong_state":
            params = {"code": code, "state": state + "x"}
        else:
            params = {"code": code, "state": state}
        self.answer(302, "", "text/html", {"Location": target + "?" + urllib.parse.urlencode(params)})

    def token(self):
        raw = self.read_body().decode()
        form = dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))
        self.record({"form": form, "body": raw})
        with LOCK:
            if form.get("grant_type") == "authorization_code":
                STATE.counters["token_code"] += 1
                issued = STATE.codes.pop(form.get("code", ""), None)
                if not issued:
                    return self.answer(400, {"error": "invalid_grant"})
                verifier = form.get("code_verifier", "")
                digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                if issued["challenge"] and digest != issued["challenge"]:
                    return self.answer(400, {"error": "invalid_grant", "error_description": "PKCE"})
                if issued["redirect_uri"] != form.get("redirect_uri"):
                    return self.answer(400, {"error": "redirect_uri_mismatch"})
                access = "acc-" + secrets.token_hex(8)
                STATE.tokens.add(access)
                refresh = "ref-" + secrets.token_hex(8)
                STATE.refresh_tokens.add(refresh)
                out = {"access_token": access, "refresh_token": refresh, "token_type": "Bearer"}
                if STATE.expires_in is not None:
                    out["expires_in"] = STATE.expires_in
                return self.answer(200, out)
            if form.get("grant_type") == "refresh_token":
                STATE.counters["token_refresh"] += 1
                if STATE.refresh_fails or form.get("refresh_token") not in STATE.refresh_tokens:
                    return self.answer(400, {"error": "invalid_grant"})
                access = "acc-" + secrets.token_hex(8)
                STATE.tokens.add(access)
                return self.answer(200, {"access_token": access, "expires_in": STATE.expires_in or 3599,
                                         "refresh_token": "ref-ignored"})
        self.answer(400, {"error": "unsupported_grant_type"})

    def userinfo(self):
        self.record()
        if not self.authorized():
            return self.deny()
        with LOCK:
            info = STATE.userinfo
        self.answer(200, info)

    # ---- Drive files
    def files_get(self, url):
        self.record()
        if not self.authorized():
            return self.deny()
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        try:
            conds = parse_q(q.get("q", ""))
        except ValueError as e:
            return self.answer(400, {"error": {"code": 400, "message": str(e)}})
        size = int(q.get("pageSize", "100"))
        start = int(q.get("pageToken", "0") or 0)
        with LOCK:
            if STATE.max_page_size:
                size = min(size, STATE.max_page_size)
            found = [f for f in STATE.files.values() if matches(f, conds)]
        if q.get("orderBy") == "name":
            found.sort(key=lambda f: f["name"])
        page = found[start:start + size]
        out = {"files": []}
        for f in page:
            item = {"id": f["id"], "name": f["name"]}
            if f["mimeType"] != FOLDER and f.get("size") is not None:
                item["size"] = str(f["size"])
            if "md5Checksum" in q.get("fields", "") and f.get("md5"):
                item["md5Checksum"] = f["md5"]
            out["files"].append(item)
        if start + size < len(found):
            out["nextPageToken"] = str(start + size)
        self.answer(200, out)

    def files_create(self, url):
        raw = self.read_body()
        self.record({"body": raw.decode("utf-8", "replace")})
        if not self.authorized():
            return self.deny()
        try:
            meta = json.loads(raw)
        except ValueError:
            return self.answer(400, {"error": {"code": 400, "message": "bad json"}})
        with LOCK:
            fid = STATE.new_id("d")
            STATE.counters["creates"] += 1
            STATE.files[fid] = {"id": fid, "name": meta.get("name", ""), "parents": meta.get("parents", ["root"]),
                                "mimeType": meta.get("mimeType", "application/octet-stream"), "size": None,
                                "sha256": None, "md5": None, "path": None}
        self.answer(200, {"id": fid})

    # ---- uploads
    def store_stream(self, chunks, fid):
        path = os.path.join(STATE.blobs, fid)
        h = hashlib.sha256()
        m = hashlib.md5()
        n = 0
        with open(path + ".part", "wb") as out:
            for piece in chunks:
                h.update(piece)
                m.update(piece)
                out.write(piece)
                n += len(piece)
        os.replace(path + ".part", path)
        return path, n, (h.hexdigest(), m.hexdigest())

    def upload(self, url, fault):
        q = dict(urllib.parse.parse_qsl(url.query))
        if not self.authorized() and "upload_id" not in q:
            self.record()
            try:
                self.read_body()
            except Exception:
                pass
            return self.deny()
        route_id = url.path[len("/upload/drive/v3/files"):].lstrip("/")
        if route_id and route_id not in STATE.files:
            self.record()
            self.read_body()
            return self.answer(404, {"error": {"code": 404, "message": "File not found: " + route_id}})
        with LOCK:
            STATE.inflight += 1
            STATE.max_inflight = max(STATE.max_inflight, STATE.inflight)
        try:
            if "upload_id" in q:
                return self.upload_content(q["upload_id"], fault)
            if q.get("uploadType") == "multipart":
                return self.upload_multipart(route_id, fault)
            if q.get("uploadType") == "resumable":
                return self.upload_session(route_id, fault)
            self.record()
            self.answer(400, {"error": {"code": 400, "message": "uploadType"}})
        finally:
            with LOCK:
                STATE.inflight -= 1

    def save_file(self, file_id, meta, path, n, digests):
        digest, md5 = digests
        with LOCK:
            STATE.counters["uploads"] += 1
            if file_id:
                f = STATE.files[file_id]
                final = os.path.join(STATE.blobs, file_id)
                os.replace(path, final)
                f.update({"size": n, "sha256": digest, "md5": md5, "path": final})
                if meta.get("name"):
                    f["name"] = meta["name"]
                return file_id
            fid = STATE.new_id("f")
            os.replace(path, os.path.join(STATE.blobs, fid))
            STATE.files[fid] = {"id": fid, "name": meta.get("name", ""), "parents": meta.get("parents", ["root"]),
                                "mimeType": "application/octet-stream", "size": n, "sha256": digest,
                                "md5": md5, "path": os.path.join(STATE.blobs, fid)}
            return fid

    def drop_answer(self):
        """The upload is stored; its answer never reaches the client."""
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def upload_multipart(self, file_id, fault):
        ctype = self.headers.get("Content-Type", "")
        if "boundary=" not in ctype:
            self.record()
            return self.answer(400, {"error": {"code": 400, "message": "no boundary"}})
        boundary = ctype.split("boundary=", 1)[1].strip().strip('"').encode()
        # Stream the body to a file, then split it: the parts are found by the
        # boundary, so a file that happened to hold the boundary would be cut.
        tmp = os.path.join(STATE.blobs, "mp-" + secrets.token_hex(6))
        path, n, _ = self.store_stream(self.read_body_chunks(), os.path.basename(tmp))
        with open(path, "rb") as f:
            data = f.read() if n < (64 << 20) else None
        if data is None:
            os.remove(path)
            self.record()
            return self.answer(413, {"error": {"code": 413, "message": "multipart too large"}})
        delim = b"--" + boundary
        parts = data.split(delim)
        # parts: ['', meta, content, '--\r\n']
        if len(parts) != 4 or not parts[3].startswith(b"--"):
            os.remove(path)
            self.record({"multipart_parts": len(parts)})
            return self.answer(400, {"error": {"code": 400, "message": "malformed multipart"}})
        meta_head, meta_body = parts[1].split(b"\r\n\r\n", 1)
        meta = json.loads(meta_body[:-2])
        content = parts[2].split(b"\r\n\r\n", 1)[1][:-2]
        os.remove(path)
        fid_tmp = "c-" + secrets.token_hex(6)
        cpath, cn, digest = self.store_stream(iter([content]), fid_tmp)
        fid = self.save_file(file_id, meta, cpath, cn, digest)
        self.record({"meta": meta, "size": cn, "kind": "multipart"})
        if fault and fault.get("drop_after_store"):
            return self.drop_answer()
        self.answer(200, {"id": fid})

    def upload_session(self, file_id, fault):
        raw = self.read_body()
        meta = json.loads(raw or b"{}")
        sid = secrets.token_hex(8)
        with LOCK:
            STATE.sessions[sid] = {"file_id": file_id, "meta": meta}
        self.record({"meta": meta, "kind": "session"})
        if fault and fault.get("no_location"):
            return self.answer(200, {})
        loc = f"https://127.0.0.1:{self.server.server_address[1]}/upload/drive/v3/files?uploadType=resumable&upload_id={sid}"
        self.answer(200, "", headers={"Location": loc})

    def upload_content(self, sid, fault):
        with LOCK:
            session = STATE.sessions.pop(sid, None)
        if session is None:
            self.record()
            self.read_body()
            return self.answer(404, {"error": {"code": 404, "message": "no session"}})
        expected = self.headers.get("Content-Length")
        path, n, digest = self.store_stream(self.read_body_chunks(), "r-" + sid)
        if expected is not None and int(expected) != n:
            self.record({"kind": "content", "size": n})
            return self.answer(400, {"error": {"code": 400, "message": "length"}})
        fid = self.save_file(session["file_id"], session["meta"], path, n, digest)
        self.record({"kind": "content", "size": n})
        if fault and fault.get("drop_after_store"):
            return self.drop_answer()
        self.answer(200, {"id": fid})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(30)
        return sock, addr

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the handler's thread, so a stray client
        # cannot hold up the listener.
        try:
            tls = CTX.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(tls, client_address, self)


def make_cert(directory):
    cert = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def main():
    global STATE, CTX
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    STATE = State(args.dir)
    cert, key = make_cert(args.dir)
    CTX = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    CTX.load_cert_chain(cert, key)
    httpd = Server(("127.0.0.1", args.port), Handler)
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(httpd.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    print(f"PORT {httpd.server_address[1]}", flush=True)
    # End with the parent: a test that dies must not leave the server behind.
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    httpd.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
