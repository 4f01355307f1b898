"""Shared helpers of the desktop tests.

Every test runs the real program on the display that the CTest fixture
started (see xvfb_fixture.py), with a temporary APPDATA of its own. Two ways
in: the plain program (start_program, then xdotool/xprop/xclip on its window),
or a WebKitWebDriver session on the program's own window through the hidden
--automation switch (webdriver_session, then fetch_api from the page).
Every wait here is bounded.
"""
import contextlib
import ctypes
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("QUARNO_BIN", "")
BUILD_DIR = os.environ.get("QUARNO_BUILD_DIR", os.getcwd())
SOURCE_DIR = os.environ.get("QUARNO_SOURCE_DIR", "")
WINDOW_TITLE = "Quarno Pro — Data Recovery Engine"
PAGE_URL = "quarno://localhost/index.html"


def display():
    """The fixture's display (":N"); DISPLAY when run by hand."""
    state = os.environ.get("QUARNO_E2E_STATE")
    if state:
        try:
            with open(os.path.join(state, "display")) as f:
                return f.read().strip()
        except OSError:
            pass
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    raise unittest.SkipTest("no display: run through ctest (the e2e fixture starts Xvfb)")


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls until predicate() gives a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DesktopTest(unittest.TestCase):
    """A test with its own APPDATA, a bin folder first on PATH for stand-ins
    (xdg-open), and the fixture's display."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quarno-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.appdata = os.path.join(self.tmp, "appdata")
        self.bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(self.appdata)
        os.makedirs(self.bin_dir)
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": display(),
            "APPDATA": self.appdata,
            "PATH": self.bin_dir + os.pathsep + self.env.get("PATH", ""),
            "GSETTINGS_BACKEND": "memory",  # no dconf/dbus warnings
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self.procs = []
        self.session_pid = None  # the program a WebDriver session started
        self.addCleanup(self._stop_programs)

    # --- the program ---------------------------------------------------------
    def start_program(self, *args, env=None):
        proc = subprocess.Popen([BIN, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def _stop_programs(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            with contextlib.suppress(Exception):
                proc.communicate(timeout=10)

    def app_dir(self):
        return os.path.join(self.appdata, "Quarno")

    def use_stand_in_browser(self):
        """xdg-open plays the browser of a Google sign-in (tests/tools/fake_browser.py);
        it keeps what it was shown in the folder this returns."""
        browser_dir = os.path.join(self.tmp, "browser")
        os.makedirs(browser_dir)
        opener = os.path.join(self.bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/python3 %s \"$@\"\n"
                    % os.path.join(SOURCE_DIR, "tests", "tools", "fake_browser.py"))
        os.chmod(opener, 0o755)
        self.env["FAKE_BROWSER_DIR"] = browser_dir
        return browser_dir

    def app_log(self):
        try:
            with open(os.path.join(self.app_dir(), "quarno_app.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # --- X tools ---------------------------------------------------------------
    def x(self, *args, timeout=30, check=True):
        """Runs an X tool on the test's display; its standard output."""
        out = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and out.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (args[0], out.returncode, out.stderr))
        return out.stdout

    def find_window(self, title=WINDOW_TITLE, pid=None, timeout=60):
        """The id of a visible window with this exact title (of the WebDriver
        session's program when there is one and no pid is given). The bound is
        ample: a window whose program starts on a busy machine comes late."""
        if pid is None and title == WINDOW_TITLE:
            pid = self.session_pid

        def search():
            args = ["xdotool", "search", "--onlyvisible"]
            if pid is not None:
                args += ["--pid", str(pid)]
            out = self.x(*args, "--name", "^%s$" % _ere_escape(title), check=False)
            ids = out.split()
            return ids[0] if ids else None
        return wait_until(search, timeout, 0.1, "window %r" % title)

    def clipboard(self):
        return self.x("xclip", "-o", "-selection", "clipboard", check=False, timeout=5)

    def set_clipboard(self, text):
        subprocess.run(["xclip", "-selection", "clipboard"], input=text, text=True, env=self.env, timeout=5,
                       check=True)

    def choose_file_in_dialog(self, title, path, timeout=20, select_key="ctrl+l"):
        """Types a path into GTK's file chooser titled `title` and accepts it.
        `select_key` opens the location field (ctrl+l); a save chooser opens
        with the suggested name's stem selected, and ctrl+a there makes the
        typed path replace the whole name."""
        wid = self.find_window(title, timeout=timeout)
        # Keys go to the focused window: GTK ignores keys sent to a window.
        self.x("xdotool", "windowfocus", "--sync", wid)
        self.x("xdotool", "key", select_key)
        time.sleep(0.2)
        self.x("xdotool", "type", "--delay", "5", path)
        time.sleep(0.3)
        self.x("xdotool", "key", "Return")
        # On a busy machine the field's completion of the typed name may pop
        # up late and take the Return for itself, leaving the path typed and
        # the chooser open: while it stays open, Return is given again.
        for _ in range(5):
            try:
                wait_until(lambda: not self.window_shown(wid), 10, 0.1, "the chooser %r to close" % title)
                return wid
            except AssertionError:
                self.x("xdotool", "windowfocus", wid, check=False)
                self.x("xdotool", "key", "Return")
        raise AssertionError("the chooser %r never took the path %r" % (title, path))

    def window_shown(self, wid):
        """The window is mapped and visible."""
        return wid in self.x("xdotool", "search", "--onlyvisible", "--name", ".", check=False).split()

    def close_window(self, wid):
        """Asks the window to close, as a window manager's close button does."""
        send_delete_window(self.env["DISPLAY"], int(wid))

    def screenshot(self, name):
        """Saves the whole screen under <build>/e2e-shots/ for a look after a failure."""
        folder = os.path.join(BUILD_DIR, "e2e-shots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        self.x("import", "-window", "root", path, check=False, timeout=20)
        return path

    # --- WebDriver ---------------------------------------------------------------
    @contextlib.contextmanager
    def webdriver_session(self, extra_args=()):
        """A WebKitWebDriver session on the program's window, on the page."""
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        port = free_port()
        driver_proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.procs.append(driver_proc)
        wait_until(lambda: _port_open(port), 60, 0.1, "WebKitWebDriver")
        options = Options()
        options.binary_location = BIN
        options.add_argument("--automation")
        for a in extra_args:
            options.add_argument(a)
        options.set_capability("browserName", "quarno")
        driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port, options=options)
        program = None
        try:
            program = wait_until(lambda: _child_running(driver_proc.pid, BIN), 15, 0.05, "the program under WebDriver")
            self.session_pid = program
            driver.set_script_timeout(30)
            driver.get(PAGE_URL)
            yield driver
        finally:
            with contextlib.suppress(Exception):
                driver.quit()
            driver_proc.terminate()
            with contextlib.suppress(Exception):
                driver_proc.wait(timeout=10)
            # The next test must not meet this program's window.
            if program:
                _end_process(program, 10)
            self.session_pid = None

    def driver_screenshot(self, driver, name):
        folder = os.path.join(BUILD_DIR, "e2e-shots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        driver.save_screenshot(path)
        return path


FETCH_SCRIPT = """
const [path, method, body, done] = arguments;
const init = {method: method};
if (body !== null) init.body = body;
fetch('quarno://localhost' + path, init)
  .then(async r => done({status: r.status, type: r.headers.get('content-type'),
                         cors: r.headers.get('access-control-allow-origin'), text: await r.text()}))
  .catch(e => done({error: String(e)}));
"""


def fetch_api(driver, path, method="GET", body=None):
    """One request of the local API from the page's own origin: a dict with
    status, type, cors and text (or error)."""
    return driver.execute_async_script(FETCH_SCRIPT, path, method, body)


def fetch_json(driver, path, method="GET", body=None):
    answer = fetch_api(driver, path, method, body)
    if "error" in answer:
        raise AssertionError("fetch %s failed: %s" % (path, answer["error"]))
    return answer["status"], json.loads(answer["text"])


def _ere_escape(text):
    """The text as a POSIX extended regular expression matching only itself."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def _child_running(parent, binary):
    """The pid of a running child of `parent` started from `binary`, or None.
    The command-line program hands the window over to quarno-desktop beside
    it, in the same process: either file counts."""
    target = {os.path.realpath(binary), os.path.join(os.path.dirname(os.path.realpath(binary)), "quarno-desktop")}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == parent and os.path.realpath("/proc/%s/exe" % entry) in target:
                return int(entry)
        except (OSError, IndexError, ValueError):
            continue
    return None


def _end_process(pid, timeout):
    """Waits up to `timeout` seconds for a process to end, then kills it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return  # ended; its parent reaps it
        except OSError:
            return
        time.sleep(0.05)
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, 9)


def _port_open(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, wid):
    """Sends WM_DELETE_WINDOW to a window (what a close button does)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise AssertionError("cannot open display " + display_name)
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def main():
    unittest.main(verbosity=2)
