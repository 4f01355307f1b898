#!/usr/bin/python3
"""Start to first page paint of the desktop window, under its own Xvfb.

Starts Xvfb (black root), then, for each run, starts the program with a fresh
APPDATA and samples the screen where the page shows every 5 ms until a pixel
is none of black (no window yet), GTK's window grey or white (the window and
the web view before the page's first paint). Prints each run and the median. Target: under 1.5 s.

    bench/gui_start.py [--runs 5] [--bin build/src/quarno]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class XImageSampler:
    """Reads single pixels of the root window through libX11."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage = None  # freed through the image's own function table; leaked here (bench only)
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open display " + display)
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def painted(self, x, y, w, h, step=40):
        image = self.x11.XGetImage(self.dpy, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return False
        for yy in range(0, h, step):
            for xx in range(0, w, step):
                pixel = self.x11.XGetPixel(image, xx, yy) & 0xFFFFFF
                if pixel not in (0x000000, 0xF6F5F4, 0xFFFFFF):
                    return True
        return False


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-br", "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    return proc, ":" + number


def one_run(binary, display, sampler):
    with tempfile.TemporaryDirectory() as appdata:
        env = dict(os.environ, DISPLAY=display, APPDATA=appdata, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        started = time.monotonic()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while time.monotonic() - started < 30:
                # The page area, below the menu bar, of a window placed at 0,0.
                if sampler.painted(40, 60, 1160, 640):
                    return time.monotonic() - started
                time.sleep(0.005)
            return float("nan")
        finally:
            proc.kill()
            proc.wait()
            time.sleep(0.3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bin", default=os.path.join(HERE, "..", "build", "src", "quarno"))
    args = parser.parse_args()
    xvfb, display = start_xvfb()
    try:
        sampler = XImageSampler(display)
        times = []
        for i in range(args.runs):
            t = one_run(os.path.abspath(args.bin), display, sampler)
            times.append(t)
            print("run %d: start to first paint %.3f s" % (i + 1, t))
        print("median start to first paint: %.3f s (target < 1.5 s)" % statistics.median(times))
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
