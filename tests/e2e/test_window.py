"""The desktop window itself: title, sizes, menu, and a clean close."""
import re
import time

import quarno_e2e as q


class Window(q.DesktopTest):
    def test_title_sizes_and_close(self):
        proc = self.start_program()
        wid = self.find_window(pid=proc.pid)
        geometry = self.x("xwininfo", "-id", wid)
        self.assertRegex(geometry, r"Width: 1240\b")
        self.assertRegex(geometry, r"Height: 760\b")
        props = self.x("xprop", "-id", wid, "_NET_WM_NAME", "WM_NORMAL_HINTS")
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "%s"' % q.WINDOW_TITLE, props)
        self.assertRegex(props, r"minimum size: 1020 by 640")
        self.screenshot("window")

        started = time.monotonic()
        self.close_window(wid)
        out, err = proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 0, err)
        self.assertLess(time.monotonic() - started, 5, "closing without a scan waits for nothing")
        self.assertEqual(out, b"")

    def test_without_a_display_it_says_so_and_fails(self):
        env = dict(self.env)
        env.pop("DISPLAY")
        proc = self.start_program(env=env)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(re.fullmatch(rb"Error: Erro ao criar janela: .*\n", err), err)


if __name__ == "__main__":
    q.main()
