"""Looks for cut or spilling text on the page as it is drawn now, and resizes
the program's window to the sizes it is used at.

A text is cut when it runs past a box that clips it (overflow hidden, an
ellipsis), and it spills when it runs past its card, its dialog or the
window. Text inside a box that scrolls counts as reachable. Labels that must
read on one line are checked for wrapping too."""
import os

import quarno_e2e as q

# The window's default size and the smallest it can be made.
SIZES = ((1240, 760), (1020, 640))

PROBE = r"""
const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
const problems = [];
const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
  (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : '');
const shown = (e) => {
  for (let n = e; n && n.nodeType === 1; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (cs.display === 'none' || cs.visibility === 'hidden') return false;
  }
  return true;
};
const scrolls = (cs) => /(auto|scroll)/.test(cs.overflowX + ' ' + cs.overflowY);
const clips = (cs) => cs.overflowX !== 'visible' || cs.overflowY !== 'visible';
const framed = (n) => n.matches('.card, .login-card, .banner, .sidebar, .topbar, .sub-box');
const outside = (r, b) => r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1;
const short = (t) => t.trim().replace(/\s+/g, ' ').slice(0, 60);

const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
  if (!t.data.trim()) continue;
  const host = t.parentElement;
  if (!host || host.closest('script, style, svg, option') || !shown(host)) continue;
  const range = document.createRange();
  range.selectNodeContents(t);
  const r = range.getBoundingClientRect();
  if (!r.width && !r.height) continue;
  let reachable = false, checked = false;
  for (let n = host; n && n !== document.body; n = n.parentElement) {
    const cs = getComputedStyle(n);
    if (scrolls(cs)) { reachable = true; break; }
    if (checked) continue;
    if (clips(cs) && outside(r, n.getBoundingClientRect())) {
      problems.push('cut by ' + name(n) + ': "' + short(t.data) + '"');
      checked = true;
    } else if (framed(n)) {
      if (outside(r, n.getBoundingClientRect())) problems.push('spills out of ' + name(n) + ': "' + short(t.data) + '"');
      checked = true;
    }
  }
  if (!reachable && (r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1))
    problems.push('outside the window: "' + short(t.data) + '"');
}
// Cards and dialogs lie inside the window, unless they sit in a view that scrolls.
for (const c of document.querySelectorAll('.card, .login-card, .banner')) {
  if (!shown(c)) continue;
  const r = c.getBoundingClientRect();
  let scrolled = false;
  for (let n = c.parentElement; n && n !== document.body; n = n.parentElement)
    if (scrolls(getComputedStyle(n))) { scrolled = true; break; }
  if (r.left < -1 || r.right > vw + 1 || (!scrolled && (r.top < -1 || r.bottom > vh + 1)))
    problems.push('box past the window: ' + name(c));
}
// Labels that read on one line.
for (const e of document.querySelectorAll(arguments[0])) {
  if (!shown(e) || !e.textContent.trim()) continue;
  const lines = [];
  const texts = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
  for (let t = texts.nextNode(); t; t = texts.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(t);
    for (const x of range.getClientRects()) {
      if (!x.width) continue;
      const same = lines.find((l) => Math.min(l.bottom, x.bottom) - Math.max(l.top, x.top) > 0.5 * Math.min(l.height, x.height));
      if (!same) lines.push(x);
    }
  }
  if (lines.length > 1) problems.push('wraps: "' + short(e.textContent) + '"');
}
return {problems, width: vw, height: vh};
"""

ONE_LINE = ".prog-row > span:first-child, .gauge-val, .gauge-sub, .card-title, .nav-item, .btn-orange, .btn-ghost, " \
           ".btn-red, .tab-btn, .fhead > span, .frow > span"


def layout_problems(driver):
    return driver.execute_script(PROBE, ONE_LINE)


def resize(test, driver, width, height):
    """Gives the program's window this size (the menu bar included) and waits
    until the page has been laid out at it."""
    wid = test.find_window()
    test.x("xdotool", "windowsize", "--sync", wid, str(width), str(height), check=False)
    q.wait_until(lambda: driver.execute_script("return window.innerWidth") == width, 10, 0.05,
                 "the page at %dx%d" % (width, height))
    driver.execute_async_script("const done = arguments[0];"
                                " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def shots_folder(test_name):
    folder = os.path.join(q.BUILD_DIR, "e2e-shots", test_name)
    os.makedirs(folder, exist_ok=True)
    return folder
