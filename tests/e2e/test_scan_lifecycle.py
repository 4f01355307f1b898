"""A scan started from the environment, and closing the window while a scan
runs: the program ends 0 and the saved scan is whole."""
import glob
import json
import os
import shutil
import subprocess
import time

import quarno_e2e as q

MiB = 1024 * 1024


class ScanLifecycle(q.DesktopTest):
    def setUp(self):
        super().setUp()
        for tool in ("sgdisk", "mkfs.fat", "mcopy"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")

    def disk_image(self, size):
        """A sparse GPT disk of `size` bytes with a FAT32 volume at 1 MiB
        holding one text file."""
        work = os.path.join(self.tmp, "img")
        os.makedirs(work, exist_ok=True)
        text = os.path.join(work, "numeros.txt")
        with open(text, "w") as f:
            f.write("".join("%d\n" % i for i in range(1, 3001)))
        disk, fat = os.path.join(work, "disk.img"), os.path.join(work, "fat.img")
        env = dict(self.env, MTOOLS_SKIP_CHECK="1")
        with open(disk, "wb") as f:
            f.truncate(size)
        run = lambda *a: subprocess.run(a, env=env, check=True, capture_output=True, timeout=60)
        run("sgdisk", "-n", "1:2048:+64M", "-t", "1:0700", disk)
        run("mkfs.fat", "-C", "-F", "32", "-h", "2048", "--invariant", fat, str(64 * 1024))
        run("mcopy", "-i", fat, text, "::/numeros.txt")
        with open(fat, "rb") as src, open(disk, "r+b") as dst:
            dst.seek(MiB)
            shutil.copyfileobj(src, dst)
        return disk

    def saved_scans(self):
        return glob.glob(os.path.join(self.app_dir(), "history", "*.json"))

    def test_environment_starts_a_scan_that_is_saved(self):
        disk = self.disk_image(256 * MiB)
        env = dict(self.env, QUARNO_AUTO_SCAN_DEVICE=disk, QUARNO_AUTO_SCAN_EXTS=" .TXT,,",
                   QUARNO_AUTO_SCAN_IGNORE_SYS="00", QUARNO_AUTO_DRIVE_ROOT="")
        proc = self.start_program(env=env)
        wid = self.find_window(pid=proc.pid)
        saved = q.wait_until(self.saved_scans, 30, 0.1, "a saved scan")
        with open(saved[0]) as f:
            scan = json.load(f)
        self.assertEqual(scan["meta"]["device_path"], disk)
        self.assertEqual(scan["meta"]["exts_label"], "txt")
        self.assertEqual([e["name"] for e in scan["entries"]], ["NUMEROS.TXT"])
        self.assertIn('] Auto-scan pós-elevação: device=%s exts={"txt"} drive=nenhum\n' % disk, self.app_log())
        self.close_window(wid)
        proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 0)

    def test_closing_during_a_scan_stops_it_and_keeps_its_saved_scan_whole(self):
        disk = self.disk_image(16 * 1024 * MiB)  # sparse: a raw pass of many seconds
        shim = os.path.join(q.BUILD_DIR, "tests", "shim", "quarno_test_shim.so")
        self.assertTrue(os.path.exists(shim), shim)
        # The saved scan takes 1.5 s to land: closing must wait for it.
        proc = self.start_program(env=dict(self.env, QUARNO_AUTO_SCAN_DEVICE=disk, LD_PRELOAD=shim,
                                           QUARNO_TEST_SLOW_RENAME_MS="1500"))
        wid = self.find_window(pid=proc.pid)
        time.sleep(1.5)  # past the volume listing, into the raw pass
        self.assertEqual(self.saved_scans(), [], "the scan ended before the window was closed")
        started = time.monotonic()
        self.close_window(wid)
        proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertGreater(time.monotonic() - started, 1.4)
        self.assertLess(time.monotonic() - started, 15)
        saved = self.saved_scans()
        self.assertEqual(len(saved), 1, "the stopped scan was not saved before the program ended")
        with open(saved[0]) as f:
            scan = json.load(f)
        self.assertEqual([e["name"] for e in scan["entries"]], ["NUMEROS.TXT"])
        self.assertLess(scan["meta"]["scanned_bytes"], scan["meta"]["total_bytes"])
        self.assertEqual(os.listdir(os.path.dirname(saved[0])), [os.path.basename(saved[0])])


if __name__ == "__main__":
    q.main()
