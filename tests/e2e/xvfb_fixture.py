#!/usr/bin/python3
"""One Xvfb for every desktop test of a CTest run.

    xvfb_fixture.py start STATE_DIR   starts Xvfb on a free display and writes
                                      STATE_DIR/display (":N") and STATE_DIR/pid
    xvfb_fixture.py stop STATE_DIR    stops the Xvfb that start left there
"""
import os
import signal
import subprocess
import sys
import time


def start(state_dir):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)  # a server left over from an interrupted run
    read_fd, write_fd = os.pipe()
    # -displayfd lets the server pick a free display number and tell it back.
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 20
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        sys.exit("Xvfb did not report a display")
    with open(os.path.join(state_dir, "display"), "w") as f:
        f.write(":" + number.decode().strip())
    with open(os.path.join(state_dir, "pid"), "w") as f:
        f.write(str(proc.pid))
    print("Xvfb on :" + number.decode().strip())


def stop(state_dir):
    pid_file = os.path.join(state_dir, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    for name in ("pid", "display"):
        try:
            os.remove(os.path.join(state_dir, name))
        except OSError:
            pass


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    (start if sys.argv[1] == "start" else stop)(sys.argv[2])
