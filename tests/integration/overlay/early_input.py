#!/usr/bin/python3
"""What the user does the moment a selector shows reaches it, on a busy
machine (a busy loop on every core the test may run on):
  - Esc 50 ms after a selector shows closes it, 20 times in a row (the
    selector is a new window or one built ahead of time, as it comes);
  - a drag begun as soon as a selector shows records the dragged region.

Run inside tests/desktop-env: early_input.py PROGRAM
"""

import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from busy import busy_machine  # noqa: E402
from desktop import Failure, fail, wait_until, window_at  # noqa: E402

from Xlib import X, XK, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

SCREEN = (0, 0, 1920, 1080)
ROUNDS = 20
DRAG = ((300, 200), (999, 699))  # the region (300, 200, 700, 500)


class Screen:
    """Watches the root window's top-level windows for a selector coming onto
    the screen and going, and sends input through XTEST."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.escape = self.d.keysym_to_keycode(XK.string_to_keysym("Escape"))

    def events(self, timeout_s):
        """The events that come within timeout_s."""
        deadline = time.monotonic() + timeout_s
        while True:
            while self.d.pending_events():
                yield self.d.next_event()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            select.select([self.d], [], [], left)

    def on_screen(self, wid, x, y, w, h):
        if (x, y, w, h) != SCREEN:
            return False
        try:
            win = self.d.create_resource_object("window", wid)
            return win.get_attributes().map_state == X.IsViewable and win.get_wm_name() == "Vantrel"
        except Exception:
            return False

    def wait_selector(self, what, timeout_s=120):
        """Returns the selector's window id as soon as it is on the screen."""
        for e in self.events(timeout_s):
            if e.type == X.MapNotify:
                g = e.window.get_geometry()
                if self.on_screen(e.window.id, g.x, g.y, g.width, g.height):
                    return e.window.id
            elif e.type == X.ConfigureNotify and self.on_screen(e.window.id, e.x, e.y, e.width, e.height):
                return e.window.id
        fail(f"timed out waiting for {what}")

    def wait_gone(self, wid, what, timeout_s=30):
        for e in self.events(timeout_s):
            if e.type in (X.UnmapNotify, X.DestroyNotify) and e.window.id == wid:
                return
        fail(f"timed out waiting for {what}")

    def key(self, keycode):
        xtest.fake_input(self.d, X.KeyPress, keycode)
        xtest.fake_input(self.d, X.KeyRelease, keycode)
        self.d.sync()

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def button(self, press):
        xtest.fake_input(self.d, X.ButtonPress if press else X.ButtonRelease, 1)
        self.d.sync()


def main():
    if len(sys.argv) != 2:
        fail("usage: early_input.py PROGRAM")
    program = sys.argv[1]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    work = tempfile.mkdtemp(prefix="vantrel-early-input.")
    log_path = os.path.join(work, "program.log")
    env = dict(os.environ, VANTREL_DEBUG="1")
    env.pop("VANTREL_SERVER", None)
    app = None
    screen = Screen()

    def trigger():
        # Without waiting for the launch: the selector may show before it ends.
        return subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    try:
        screen.move(960, 540)
        app = subprocess.Popen([program, "--autostart"], env=env, stdout=open(log_path, "w"),
                               stderr=subprocess.STDOUT)
        # The running instance first: a launch that came before it had taken
        # the instance lock would become the instance itself.
        wait_until("the program's tray item", desktop.has_tray_item, timeout_s=60)
        with busy_machine() as loops:
            for n in range(ROUNDS):
                launch = trigger()
                wid = screen.wait_selector(f"selector {n + 1}")
                time.sleep(0.05)
                screen.key(screen.escape)
                screen.wait_gone(wid, f"Esc 50 ms after selector {n + 1} showed to close it")
                if launch.wait(timeout=60) != 0:
                    fail(f"launch {n + 1} exited {launch.returncode}")
                if app.poll() is not None:
                    fail(f"the program ended (exit {app.returncode})")

            (x0, y0), (x1, y1) = DRAG
            screen.move(x0, y0)
            launch = trigger()
            screen.wait_selector("the selector to drag on")
            screen.button(True)
            for i in range(1, 6):
                screen.move(x0 + (x1 - x0) * i // 5, y0 + (y1 - y0) * i // 5)
                time.sleep(0.02)
            screen.button(False)
            border = (x0 - 3, y0 - 3, x1 - x0 + 7, y1 - y0 + 7)
            wait_until(f"the border of the dragged region at {border}", lambda: window_at(border), timeout_s=120)
            launch.wait(timeout=60)
        print(f"early input: Esc 50 ms after the selector showed closed it {ROUNDS} times, "
              f"and a drag at once recorded its region, with {loops} busy loops")
    except Failure as e:
        raise desktop.with_log(e, open(log_path).read() if os.path.exists(log_path) else "")
    finally:
        if app is not None:
            desktop.stop([app])
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
