"""A desktop's clipboard manager, cut down to what the tests need: it owns
CLIPBOARD_MANAGER, and when a program asks it to keep the clipboard
(SAVE_TARGETS, as GTK does on exit) it reads the clipboard's text from that
program and then serves it as the clipboard's owner itself. Text only, no
INCR transfers. Prints "READY" once it owns the manager selection; runs until
killed. Talks to the X server through libX11 (ctypes), on $DISPLAY."""
import ctypes
import sys
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_ubyte, c_ulong, c_void_p

SELECTION_REQUEST, SELECTION_NOTIFY = 30, 31
XA_ATOM = 4
PROP_MODE_REPLACE = 0


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("owner", c_ulong), ("requestor", c_ulong), ("selection", c_ulong), ("target", c_ulong),
                ("property", c_ulong), ("time", c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("requestor", c_ulong), ("selection", c_ulong), ("target", c_ulong), ("property", c_ulong),
                ("time", c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", c_int), ("request", SelectionRequest), ("notify", SelectionNotify), ("pad", c_long * 24)]


x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = c_void_p
x.XOpenDisplay.argtypes = [c_char_p]
x.XDefaultRootWindow.restype = c_ulong
x.XDefaultRootWindow.argtypes = [c_void_p]
x.XCreateSimpleWindow.restype = c_ulong
x.XCreateSimpleWindow.argtypes = [c_void_p, c_ulong, c_int, c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                  c_ulong, c_ulong]
x.XInternAtom.restype = c_ulong
x.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x.XSetSelectionOwner.argtypes = [c_void_p, c_ulong, c_ulong, c_ulong]
x.XGetSelectionOwner.restype = c_ulong
x.XGetSelectionOwner.argtypes = [c_void_p, c_ulong]
x.XConvertSelection.argtypes = [c_void_p, c_ulong, c_ulong, c_ulong, c_ulong, c_ulong]
x.XNextEvent.argtypes = [c_void_p, POINTER(Event)]
x.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, POINTER(Event)]
x.XChangeProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_ulong, c_int, c_int, c_void_p, c_int]
x.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                 POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ubyte))]
x.XFree.argtypes = [c_void_p]
x.XFlush.argtypes = [c_void_p]

dpy = x.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
win = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
atom = lambda name: x.XInternAtom(dpy, name.encode(), 0)
MANAGER, SAVE_TARGETS, CLIPBOARD = atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS"), atom("CLIPBOARD")
UTF8, TARGETS, STRING, KEPT = atom("UTF8_STRING"), atom("TARGETS"), 31, atom("QUARNO_TEST_KEPT")


def next_event():
    ev = Event()
    x.XNextEvent(dpy, byref(ev))
    return ev


def answer(req, prop):
    ev = Event()
    ev.notify.type = SELECTION_NOTIFY
    ev.notify.requestor = req.requestor
    ev.notify.selection = req.selection
    ev.notify.target = req.target
    ev.notify.property = prop
    ev.notify.time = req.time
    x.XSendEvent(dpy, req.requestor, 0, 0, byref(ev))
    x.XFlush(dpy)


def read_clipboard(time):
    """The clipboard's text as its owner gives it (None when refused or when
    the keeper owns it already)."""
    if x.XGetSelectionOwner(dpy, CLIPBOARD) in (0, win):
        return None
    x.XConvertSelection(dpy, CLIPBOARD, UTF8, KEPT, win, time)
    x.XFlush(dpy)
    while True:
        ev = next_event()
        if ev.type == SELECTION_NOTIFY and ev.notify.selection == CLIPBOARD:
            break
        if ev.type == SELECTION_REQUEST:
            answer(ev.request, 0)  # nothing to give while the clipboard moves over
    if not ev.notify.property:
        return None
    kind, fmt, n, after = c_ulong(), c_int(), c_ulong(), c_ulong()
    data = POINTER(c_ubyte)()
    x.XGetWindowProperty(dpy, win, KEPT, 0, 1 << 22, 1, 0, byref(kind), byref(fmt), byref(n), byref(after),
                         byref(data))
    text = bytes(data[:n.value]) if data else b""
    if data:
        x.XFree(data)
    return text


x.XSetSelectionOwner(dpy, MANAGER, win, 0)
if x.XGetSelectionOwner(dpy, MANAGER) != win:
    sys.exit("another clipboard manager runs")
print("READY", flush=True)

kept = None
while True:
    ev = next_event()
    if ev.type != SELECTION_REQUEST:
        continue
    req = ev.request
    if req.selection == MANAGER and req.target == SAVE_TARGETS:
        text = read_clipboard(req.time)
        # A request without a property names its target instead (ICCCM).
        answer(req, req.property or req.target)
        if text is not None:
            kept = text
            x.XSetSelectionOwner(dpy, CLIPBOARD, win, 0)
            x.XFlush(dpy)
    elif req.selection == CLIPBOARD and kept is not None and req.target == TARGETS:
        targets = (c_ulong * 3)(TARGETS, UTF8, STRING)
        x.XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PROP_MODE_REPLACE, targets, 3)
        answer(req, req.property)
    elif req.selection == CLIPBOARD and kept is not None and req.target in (UTF8, STRING):
        buf = ctypes.create_string_buffer(kept, len(kept))
        x.XChangeProperty(dpy, req.requestor, req.property, req.target, 8, PROP_MODE_REPLACE, buf, len(kept))
        answer(req, req.property)
    else:
        answer(req, 0)
