#!/usr/bin/python3
"""One poll round of the page with a scan of a million found files.

Writes a saved scan of N entries (default 1,000,000; one in ten overwritten)
into a fresh APPDATA, starts the program in its window under its own Xvfb
through WebKitWebDriver, loads that scan from the history, and times inside
the page with performance.now() (layout included):
  round          pollState(): /api/state, /api/files, the table's 500 rows,
                 the per-extension table and the gauges, the same rows again
  round, new rows the same with the search text switched each time between
                 "" and "9", so that 500 other rows are drawn every round
  first draw     the first round after the table was empty
and the parts: /api/state alone, /api/files alone (request and JSON), and
the drawing of 500 new rows alone. Prints the median and the worst of each.
Target: a round under 100 ms.

    bench/page_poll.py [--entries 1000000] [--rounds 30] [--bin build/src/quarno]
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

MEASURE = """
const [rounds, done] = arguments;
(async () => {
  const out = {round: [], switched: [], state: [], files: [], draw: [], first: 0};
  const flush = () => document.body.offsetHeight;
  const search = document.getElementById('searchInput');
  renderFiles([]); flush();
  let t = performance.now(); await pollState(); flush(); out.first = performance.now() - t;
  for (let i = 0; i < rounds; i++) {
    t = performance.now(); await pollState(); flush(); out.round.push(performance.now() - t);
  }
  for (let i = 0; i < rounds; i++) {
    search.value = i % 2 ? '' : '9';
    t = performance.now(); await pollState(); flush(); out.switched.push(performance.now() - t);
  }
  search.value = '';
  for (let i = 0; i < rounds; i++) {
    t = performance.now(); await (await fetch('quarno://localhost/api/state')).json(); out.state.push(performance.now() - t);
    t = performance.now(); const d = await (await fetch('quarno://localhost/api/files?q=&folder=')).json();
    out.files.push(performance.now() - t);
    const other = d.files.map(f => Object.assign({}, f, {name: 'x' + i + f.name}));
    t = performance.now(); renderFiles(other); flush(); out.draw.push(performance.now() - t);
  }
  out.rows = document.querySelectorAll('#filesList .frow').length;
  out.total = (await (await fetch('quarno://localhost/api/files?q=&folder=')).json()).total;
  done(out);
})().catch(e => done({error: String(e)}));
"""


def write_saved_scan(folder, entries):
    """A saved scan in the history's own compact form, written in pieces."""
    os.makedirs(folder, exist_ok=True)
    scan_id = "scan_1700000000000"
    meta = {"id": scan_id, "created_at": 1700000000, "device_path": "/nao/conectado.img", "exts_label": "",
            "total_bytes": 64 << 30, "scanned_bytes": 64 << 30, "fs_count": entries, "carved_count": 0,
            "elapsed_secs": 3600}
    exts = ["jpg", "png", "pdf", "docx", "txt", "mp4", "zip", "xlsx"]
    with open(os.path.join(folder, scan_id + ".json"), "w", encoding="utf-8") as f:
        f.write('{"meta":' + json.dumps(meta, separators=(",", ":")) + ',"entries":[')
        chunk = []
        for i in range(1, entries + 1):
            ext = exts[i % len(exts)]
            status = "overwritten" if i % 10 == 0 else ("deleted" if i % 3 == 0 else "active")
            chunk.append('{"id":%d,"name":"arquivo_%07d.%s","folder":"/pasta/%03d","ext":"%s","size":%d,'
                         '"offset":%d,"source_layer":"NTFS","status":"%s","modified":"2024-05-01 10:00:00",'
                         '"recovered_at":null}' % (i, i, ext, i % 997, ext, 1000 + i, i * 4096, status))
            if len(chunk) == 10000:
                f.write(("," if i > 10000 else "") + ",".join(chunk))
                chunk = []
        if chunk:
            f.write(("," if entries > len(chunk) else "") + ",".join(chunk))
        f.write("]}")
    return scan_id


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        return proc, ":" + f.readline().strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.socket() as s:
            s.settimeout(0.2)
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise SystemExit("WebKitWebDriver did not start")


def fetch(driver, path):
    return driver.execute_async_script(
        "const [p, done] = arguments; fetch('quarno://localhost' + p).then(r => r.text()).then(done, e => done('ERR ' + e));",
        path)


def show(name, values):
    print("  %-28s median %7.1f ms   worst %7.1f ms" % (name, statistics.median(values), max(values)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--entries", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "src", "quarno"))
    args = ap.parse_args()
    binary = os.path.realpath(args.bin)
    if not os.access(binary, os.X_OK):
        raise SystemExit("no program at %s (build it, or give --bin)" % binary)
    from selenium import webdriver
    from selenium.webdriver.webkitgtk.options import Options

    work = tempfile.mkdtemp(prefix="quarno-page-bench-")
    xvfb, display = start_xvfb()
    driver_proc = driver = None
    try:
        appdata = os.path.join(work, "appdata")
        t = time.monotonic()
        scan_id = write_saved_scan(os.path.join(appdata, "Quarno", "history"), args.entries)
        print("saved scan of %d entries written in %.1f s" % (args.entries, time.monotonic() - t))
        env = dict(os.environ, DISPLAY=display, APPDATA=appdata, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        port = free_port()
        driver_proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        wait_port(port, 15)
        options = Options()
        options.binary_location = binary
        options.add_argument("--automation")
        options.set_capability("browserName", "quarno")
        driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port, options=options)
        driver.set_script_timeout(600)
        driver.get("quarno://localhost/index.html")
        t = time.monotonic()
        answer = fetch(driver, "/api/history/load?id=" + scan_id)
        if '"ok":true' not in answer:
            raise SystemExit("the saved scan did not load: " + answer[:300])
        print("loaded from the history in %.1f s" % (time.monotonic() - t))
        out = driver.execute_async_script(MEASURE, args.rounds)
        if "error" in out:
            raise SystemExit("measuring failed: " + out["error"])
        print("page poll round, %d found files (%d listed, %d rows drawn), %d rounds:"
              % (args.entries, out["total"], out["rows"], args.rounds))
        show("round (same rows)", out["round"])
        show("round (500 new rows)", out["switched"])
        show("first draw (from empty)", [out["first"]])
        show("/api/state", out["state"])
        show("/api/files (500 of all)", out["files"])
        show("drawing 500 new rows", out["draw"])
        worst = max(statistics.median(out["round"]), statistics.median(out["switched"]))
        print("target: a round under 100 ms -> %s" % ("met" if worst < 100 else "NOT met"))
        return 0
    finally:
        if driver:
            try:
                driver.quit()
            except Exception:
                pass
        if driver_proc:
            driver_proc.terminate()
            driver_proc.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
