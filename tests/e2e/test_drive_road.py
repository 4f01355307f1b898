"""The whole Drive road through the real program and its page: connect Drive
(the sign-in runs through a stand-in browser against the loopback Google
stand-in), scan a real FAT32 image, send every find to Drive file by file and
then in ZIP batches, and compare every byte that arrived with what was put on
the image."""
import hashlib
import io
import json
import os
import shutil
import subprocess
import zipfile

import quarno_e2e as q

MiB = 1024 * 1024
TOOLS = os.path.join(q.SOURCE_DIR, "tests", "tools")


class DriveRoad(q.DesktopTest):
    def setUp(self):
        super().setUp()
        for tool in ("sgdisk", "mkfs.fat", "mcopy", "WebKitWebDriver"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        self.server_dir = os.path.join(self.tmp, "server")
        self.server = subprocess.Popen(["/usr/bin/python3", os.path.join(TOOLS, "fake_google.py"), "--dir",
                                        self.server_dir], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.procs.append(self.server)
        line = self.server.stdout.readline().decode()
        self.assertTrue(line.startswith("PORT "), line)
        host = "127.0.0.1:" + line.split()[1]
        self.host = host
        os.makedirs(self.app_dir(), exist_ok=True)
        with open(os.path.join(self.app_dir(), "google.json"), "w") as f:
            json.dump({k: host for k in ("auth_host", "token_host", "userinfo_host", "drive_host", "upload_host")}, f)
        self.env["CURL_CA_BUNDLE"] = os.path.join(self.server_dir, "ca.pem")
        self.use_stand_in_browser()

    def control(self, path, body=None):
        out = subprocess.run(["curl", "-q", "-sS", "--cacert", self.env["CURL_CA_BUNDLE"], "-X", "POST",
                              "--data-binary", json.dumps(body or {}), "https://%s%s" % (self.host, path)],
                             capture_output=True, check=True, timeout=30)
        return json.loads(out.stdout)

    def blob(self, file_id):
        with open(os.path.join(self.server_dir, "blobs", file_id), "rb") as f:
            return f.read()

    def disk_image(self):
        """A GPT disk with a FAT32 volume at 1 MiB holding files of several
        kinds, one above the multipart limit; gives the image and the files."""
        work = os.path.join(self.tmp, "img")
        os.makedirs(work)
        files = {
            "FOTO.JPG": os.urandom(70000),
            "FOTO2.JPG": os.urandom(1234),
            "NOTAS.TXT": "".join("linha %d\n" % i for i in range(4000)).encode(),
            "VIDEO.MP4": os.urandom(6 * MiB + 17),
            "RELAT.PDF": b"%PDF-1.4\n" + os.urandom(30000),
        }
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        disk, fat = os.path.join(work, "disk.img"), os.path.join(work, "fat.img")
        env = dict(self.env, MTOOLS_SKIP_CHECK="1")
        with open(disk, "wb") as f:
            f.truncate(96 * MiB)
        run = lambda *a: subprocess.run(a, env=env, check=True, capture_output=True, timeout=60)
        run("sgdisk", "-n", "1:2048:+64M", "-t", "1:0700", disk)
        run("mkfs.fat", "-C", "-F", "32", "-h", "2048", "--invariant", fat, str(64 * 1024))
        for name in files:
            run("mcopy", "-i", fat, os.path.join(work, name), "::/" + name)
        with open(fat, "rb") as src, open(disk, "r+b") as dst:
            dst.seek(MiB)
            shutil.copyfileobj(src, dst)
        return disk, files

    def wait_drive_idle(self, driver):
        def idle():
            _, state = q.fetch_json(driver, "/api/state")
            return state if not state["drive"]["running"] else None
        return q.wait_until(idle, 120, 0.2, "the Drive job to end")

    def test_scan_then_recover_to_drive_by_file_and_by_zip(self):
        disk, files = self.disk_image()
        with self.webdriver_session() as driver:
            # Connect Drive through the page: client settings, then the sign-in.
            status, body = q.fetch_json(driver, "/api/auth/config?client_id=cid&client_secret=sec")
            self.assertEqual((status, body), (200, {"ok": True}))
            self.assertEqual(q.fetch_json(driver, "/api/auth/login?mode=drive")[1], {"started": True})
            auth = q.wait_until(lambda: (lambda s: s if not s["logging_in"] else None)(
                q.fetch_json(driver, "/api/auth/status")[1]), 60, 0.2, "the sign-in")
            self.assertTrue(auth["drive_connected"], auth)
            self.assertEqual(auth["drive_email"], "ana@example.com")
            self.assertFalse(auth["logged_in"])

            status, _ = q.fetch_json(driver, "/api/scan?device=%s&carving=0" % disk)
            self.assertEqual(status, 200)
            q.wait_until(lambda: q.fetch_json(driver, "/api/state")[1]["status"] == "done", 60, 0.2, "the scan")
            _, listing = q.fetch_json(driver, "/api/files")
            entries = listing["files"] if isinstance(listing, dict) else listing
            by_name = {e["name"]: e for e in entries}
            self.assertTrue(set(files) <= set(by_name), sorted(by_name))

            # File by file, one subfolder per extension.
            ids = ",".join(str(by_name[n]["id"]) for n in files)
            _, started = q.fetch_json(driver, "/api/recover-drive?ids=" + ids)
            self.assertEqual(started, {"started": True, "total": len(files)})
            state = self.wait_drive_idle(driver)
            self.assertEqual((state["drive"]["sent"], state["drive"]["errors"]), (len(files), 0), state["drive"])
            self.assertEqual(state["drive"]["phase"], "Concluído")
            stored = self.control("/_test/state")["files"]
            for name, data in files.items():
                got = [f for f in stored if f["name"] == name]
                self.assertEqual(len(got), 1, name)
                self.assertEqual(hashlib.sha256(self.blob(got[0]["id"])).hexdigest(),
                                 hashlib.sha256(data).hexdigest(), name)
            _, listing = q.fetch_json(driver, "/api/files")
            entries = listing["files"] if isinstance(listing, dict) else listing
            self.assertTrue(all(e["status"] == "recovered" for e in entries if e["name"] in files))

            # ZIP batches into the Drive root: every file comes back out of its archive.
            _, started = q.fetch_json(driver, "/api/recover-drive?ids=%s&zip_batch=1&root_id=root" % ids)
            self.assertEqual(started["total"], len(files))
            state = self.wait_drive_idle(driver)
            self.assertEqual(state["drive"]["errors"], 0, state["drive"])
            self.assertEqual(state["drive"]["zips_done"], state["drive"]["zips_total"])
            stored = self.control("/_test/state")["files"]
            by_id = {f["id"]: f for f in stored}
            unpacked = {}
            for f in stored:
                if f["name"].endswith(".zip") and "_lote_" in f["name"]:
                    # One subfolder per extension, right under the Drive root.
                    folder = by_id[f["parents"][0]]
                    self.assertEqual(folder["name"] + "_lote_001.zip", f["name"])
                    self.assertEqual(folder["parents"], ["root"])
                    with zipfile.ZipFile(io.BytesIO(self.blob(f["id"]))) as z:
                        self.assertIsNone(z.testzip())
                        for member in z.namelist():
                            unpacked[member] = z.read(member)
            self.assertEqual(set(unpacked), set(files))
            for name, data in files.items():
                self.assertEqual(unpacked[name], data, name)
        self.assertIn("OAuth login concluído: ana@example.com (drive_only=true)", self.app_log())
        self.assertIn("API /api/recover-drive modo ZIP concluido:", self.app_log())


if __name__ == "__main__":
    import unittest
    unittest.main()
