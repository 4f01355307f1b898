"""Closing the program during a Drive upload, through the loopback Google
stand-in or real rclone: the upload stops cleanly, the window says so while
it does, the program ends, and nothing partial is stored on the remote."""
import glob
import json
import os
import signal
import subprocess
import unittest

import close_fixture as c
import page_e2e as p
import quarno_e2e as q

MiB = 1024 * 1024
TOOLS = os.path.join(q.SOURCE_DIR, "tests", "tools")


class ClosingStopsUploads(p.PageTest):
    def test_closing_during_a_drive_upload_stops_it_and_leaves_nothing_partial(self):
        google = GoogleStandIn(self)

        def close(d):
            self.assertLess(google.receiving(), 40 * MiB)
            self.close_window(self.find_window())

        self.stop_mid_upload("GRANDE.MP4", google.connect, google.receiving, close)
        stored = [f for f in google.state()["files"] if f.get("mimeType") != "application/vnd.google-apps.folder"]
        self.assertEqual(stored, [])

    def test_sigterm_during_an_rclone_upload_leaves_nothing_on_the_remote(self):
        # Real rclone onto a local folder: without a Google token the upload
        # takes the rclone route named by the data folder's rclone.conf.
        remote = os.path.join(self.tmp, "remote")
        os.makedirs(remote)
        os.makedirs(self.app_dir(), exist_ok=True)
        with open(os.path.join(self.app_dir(), "rclone.conf"), "w") as f:
            f.write("[samsungdrive]\ntype = alias\nremote = %s\n" % remote)
        self.stop_mid_upload("BIGSIXTY.MP4", lambda d: None, lambda: remote_bytes(remote),
                             lambda d: os.kill(self.session_pid, signal.SIGTERM))
        left = [os.path.relpath(os.path.join(root, name), remote)
                for root, _, names in os.walk(remote) for name in names]
        self.assertEqual(left, [], "nothing whole was sent, so nothing may be on the remote")

    def stop_mid_upload(self, name, connect, received, end_program):
        """Scans a volume holding one 40 MiB file `name`, sends it to Drive,
        and once `received()` counts its first MiB on the remote ends the
        program with `end_program(driver)`; returns when the program is gone,
        having checked that the window said the upload was being stopped."""
        work = os.path.join(self.tmp, "vol")
        os.makedirs(work)
        big = os.path.join(work, name)
        with open(big, "wb") as f:
            f.write(os.urandom(40 * MiB))
        image = c.fat_volume(os.path.join(work, "fat.img"), big)
        # The image reads at 2 MiB/s, and while the hold file exists its
        # reads stall: the upload is caught part way for as long as needed.
        hold = os.path.join(self.tmp, "hold")
        self.env["QUARNO_TEST_HOLD"] = hold
        with self.page(slow_image=image, usec_per_mib=500000) as d:
            connect(d)
            q.fetch_json(d, "/api/scan?device=%s&carving=0" % image)
            q.wait_until(lambda: q.fetch_json(d, "/api/state")[1]["status"] == "done", 120, 0.1, "the scan's end")
            _, listing = q.fetch_json(d, "/api/files")
            ids = [e["id"] for e in listing["files"] if e["name"] == name]
            self.assertEqual(len(ids), 1, listing["files"])
            q.fetch_json(d, "/api/recover-drive?ids=%d" % ids[0])
            q.wait_until(lambda: received() >= MiB, 60, 0.05, "the upload's first bytes")
            with open(hold, "w"):
                pass
            program = self.session_pid
            end_program(d)
            self.wait_js(d, "[...document.querySelectorAll('#closingLines div')]"
                            ".some(e => e.textContent === 'Interrompendo envios ao Google Drive…')",
                         60, "the notice that uploads are being stopped")
            os.remove(hold)
            q.wait_until(lambda: not c.alive(program), 120, 0.1, "the program's end")
        self.assertIn("Envio interrompido: o programa está sendo fechado", self.app_log())


def remote_bytes(folder):
    """Bytes held by the files under `folder` (files may come and go)."""
    total = 0
    for root, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


class GoogleStandIn:
    """The loopback Google stand-in, with the program set to reach it and a
    stand-in browser for the sign-in."""

    def __init__(self, test):
        self.dir = state = os.path.join(test.tmp, "google")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(TOOLS, "fake_google.py"), "--dir", state],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        test.addCleanup(self._stop)
        line = self.proc.stdout.readline()
        test.assertTrue(line.startswith("PORT "), line)
        self.host = "127.0.0.1:" + line.split()[1]
        self.ca = os.path.join(state, "ca.pem")
        with open(os.path.join(test.app_dir(), "google.json"), "w") as f:
            json.dump({k: self.host for k in ("auth_host", "token_host", "userinfo_host", "drive_host",
                                               "upload_host")}, f)
        test.use_stand_in_browser()
        test.env["CURL_CA_BUNDLE"] = self.ca

    def _stop(self):
        self.proc.kill()
        self.proc.communicate(timeout=10)

    def connect(self, driver):
        """Drive connected through the page's own endpoints."""
        q.fetch_json(driver, "/api/auth/config?client_id=cid&client_secret=sec")
        q.fetch_json(driver, "/api/auth/login?mode=drive")
        auth = q.wait_until(lambda: (lambda s: s if not s["logging_in"] else None)(
            q.fetch_json(driver, "/api/auth/status")[1]), 60, 0.2, "the sign-in")
        assert auth["drive_connected"], auth

    def receiving(self):
        """Bytes of the upload the stand-in is receiving now (0 when none)."""
        sizes = [0]
        for part in glob.glob(os.path.join(self.dir, "blobs", "r-*.part")):
            try:
                sizes.append(os.path.getsize(part))
            except OSError:
                pass  # finished or dropped meanwhile
        return max(sizes)

    def state(self):
        out = subprocess.run(["curl", "-q", "-sS", "--cacert", self.ca, "-X", "POST", "--data-binary", "{}",
                              "https://%s/_test/state" % self.host], capture_output=True, text=True, timeout=30,
                             check=True)
        return json.loads(out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
