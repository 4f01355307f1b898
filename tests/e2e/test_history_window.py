"""A large saved scan is listed and loaded beside the window: the page's own
requests keep being answered while the history reads the file."""
import json
import os

import quarno_e2e as q

ENTRIES = 200_000

# Sends one request and, until it is answered, times /api/state every 20 ms.
POLL_WHILE_PENDING = """
const [path, done] = arguments;
const t0 = performance.now();
let answer = null;
fetch('quarno://localhost' + path).then(r => r.text()).then(t => { answer = t; },
                                                             e => { answer = 'error: ' + e; });
const waits = [];
(async () => {
  while (answer === null) {
    const s = performance.now();
    await fetch('quarno://localhost/api/state');
    waits.push(performance.now() - s);
    await new Promise(r => setTimeout(r, 20));
  }
  done({answer: answer, ms: performance.now() - t0, waits: waits});
})();
"""


def write_saved_scan(path, n):
    meta = {"id": "scan_1700000000000", "created_at": 1700000000, "device_path": "/nao/existe.img",
            "exts_label": "todas", "total_bytes": 1 << 40, "scanned_bytes": 1 << 40, "fs_count": n,
            "carved_count": 0, "elapsed_secs": 60}
    with open(path, "w", encoding="utf-8") as f:
        # Written with spaces, as no version of the program writes it: the
        # slowest way the history reads a file.
        f.write('{ "meta": ' + json.dumps(meta) + ', "entries": [')
        for i in range(n):
            if i:
                f.write(",")
            f.write('{"id":%d,"name":"foto_%d.jpg","folder":"/DCIM/%d","ext":"jpg","size":1000,"offset":%d,'
                    '"source_layer":"FAT32","status":"deleted","modified":null,"recovered_at":null}'
                    % (i + 1, i, i // 1000, i * 4096))
        f.write("]}")


class HistoryWindow(q.DesktopTest):
    def test_listing_and_loading_a_large_saved_scan_leave_the_page_answered(self):
        history = os.path.join(self.app_dir(), "history")
        os.makedirs(history, exist_ok=True)
        write_saved_scan(os.path.join(history, "scan_1700000000000.json"), ENTRIES)
        with self.webdriver_session() as driver:
            driver.set_script_timeout(120)
            for path, expected in (("/api/history", '[{"id":"scan_1700000000000","created_at":1700000000,'),
                                   ("/api/history/load?id=scan_1700000000000", '{"ok":true}')):
                got = driver.execute_async_script(POLL_WHILE_PENDING, path)
                self.assertTrue(got["answer"].startswith(expected), got["answer"][:200])
                waits = got["waits"]
                print("%s: %.0f ms, /api/state %d times, slowest %.0f ms" % (path, got["ms"], len(waits),
                                                                          max(waits or [0])))
                # Generous against a loaded test machine; the point is that
                # the state is not held for the whole read.
                self.assertLess(max(waits or [0]), 500, waits)
            status, state = q.fetch_json(driver, "/api/state")
            self.assertEqual((status, state["fs_count"], state["phase"]), (200, ENTRIES, "Carregado do Histórico"))


if __name__ == "__main__":
    q.main()
