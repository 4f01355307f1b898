"""Closing the program right after a large scan: the window stays open with a
notice over the page ("Salvando a varredura… 42%") until the saved scan is
written whole, and a termination signal closes it the same way. Saving is
made slow on cue (the test shim slows every write to a ".part" file), so that
it takes well over the 5 s the close once waited at most: cheaper and steadier
than a volume of millions of files, whose saved scan takes that long here."""
import json
import os
import re
import signal
import time
import unittest

import close_fixture as c
import page_e2e as p
import quarno_e2e as q

FOLDERS, PER_FOLDER = 20, 1000  # 20,000 files: a saved scan of some 4 MB
SLOW_SAVE = "3000000"  # 3 s per MiB written: about 12 s for the saved scan
SAVE_RE = re.compile(r"^Salvando a varredura… (\d+)%$")


class ClosingSavesTheScan(p.PageTest):
    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.exists(p.SHIM), "the test shim is not built: " + p.SHIM)
        self.image, self.names = c.many_files_volume(os.path.join(self.tmp, "vol"), FOLDERS, PER_FOLDER)

    def history(self):
        return os.path.join(self.app_dir(), "history")

    def assert_whole_saved_scan(self):
        """The history holds exactly one saved scan, with every file, and no
        temporary file; gives its id."""
        files = os.listdir(self.history())
        self.assertEqual(len(files), 1, files)
        self.assertTrue(files[0].endswith(".json"), files)
        with open(os.path.join(self.history(), files[0])) as f:
            scan = json.load(f)
        self.assertEqual({e["name"] for e in scan["entries"]}, self.names)
        self.assertEqual(scan["meta"]["fs_count"], len(self.names))
        return scan["meta"]["id"]

    def test_closing_the_window_after_a_large_scan_waits_until_its_saved_scan_is_whole(self):
        self.env.update(LD_PRELOAD=p.SHIM, QUARNO_TEST_SLOW_PART_WRITE=SLOW_SAVE)
        with self.page() as d:
            status, _ = q.fetch_json(d, "/api/scan?device=%s&carving=0" % self.image)
            self.assertEqual(status, 200)
            q.wait_until(lambda: q.fetch_json(d, "/api/state")[1]["status"] == "done", 120, 0.1, "the scan's end")
            wid = self.find_window()
            closed_at = time.monotonic()
            self.close_window(wid)
            # The window stays, saying how far the save has come.
            percents = []

            def watch():
                if not self.js(d, "!document.getElementById('closingOverlay').classList.contains('hidden')"):
                    return False
                for line in self.js(d, "[...document.querySelectorAll('#closingLines div')].map(e => e.textContent)"):
                    m = SAVE_RE.match(line)
                    if m and (not percents or percents[-1] != int(m.group(1))):
                        percents.append(int(m.group(1)))
                return len(percents) >= 2
            q.wait_until(watch, 60, 0.1, "the saving notice to move on")
            self.driver_screenshot(d, "closing-saving")
            self.assertEqual(percents, sorted(percents))
            self.assertLess(percents[0], 100)
            self.assertEqual(self.find_window(timeout=1), wid)
            program = self.session_pid
            q.wait_until(lambda: not c.alive(program), 120, 0.1, "the program's end")
            self.assertGreater(time.monotonic() - closed_at, 5)
        scan_id = self.assert_whole_saved_scan()
        self.assertIn("Fechando o programa (janela fechada)", self.app_log())

        # The next start lists it and loads every file.
        with self.page() as d:
            _, listed = q.fetch_json(d, "/api/history")
            self.assertEqual([s["id"] for s in listed], [scan_id])
            status, _ = q.fetch_json(d, "/api/history/load?id=" + scan_id)
            self.assertEqual(status, 200)
            _, files = q.fetch_json(d, "/api/files")
            self.assertEqual(files["total"], len(self.names))

    def test_a_termination_signal_right_after_a_scan_closes_the_same_way(self):
        # SIGTERM with the slow save; the other two only need to reach the close.
        for signum, slow in ((signal.SIGTERM, SLOW_SAVE), (signal.SIGINT, "300000"), (signal.SIGHUP, "300000")):
            with self.subTest(signal=signum.name):
                os.makedirs(self.history(), exist_ok=True)
                for f in os.listdir(self.history()):
                    os.remove(os.path.join(self.history(), f))
                env = dict(self.env, LD_PRELOAD=p.SHIM, QUARNO_TEST_SLOW_PART_WRITE=slow,
                           QUARNO_AUTO_SCAN_DEVICE=self.image)
                proc = self.start_program(env=env)
                # Once the save has begun (a short save may be over by the
                # time it is seen: the signal must still close cleanly).
                q.wait_until(lambda: os.listdir(self.history()) or proc.poll() is not None, 120, 0.05,
                             "the saved scan to be started")
                sent_at = time.monotonic()
                proc.send_signal(signum)
                proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 0)
                if signum == signal.SIGTERM:
                    self.assertGreater(time.monotonic() - sent_at, 5)
                self.assert_whole_saved_scan()
                self.assertIn("Fechando o programa (sinal %s)" % signum.name, self.app_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
