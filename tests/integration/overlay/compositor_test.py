#!/usr/bin/python3
"""A compositing manager that starts and stops while the program runs.

Run inside tests/desktop-env (without --compositor: the test starts and
stops xcompmgr itself):  compositor_test.py PROGRAM SCREEN_PAINTER

Over the painter's still pattern, with the webcam on, it records a region
and checks the windows' X shapes on each kind of desktop: without a
compositor the border is its 3-pixel frame (and takes no input), the
toolbar has rounded corners and the bubble is a circle; with one each is
its whole rectangle. The region's inside and the windows' corners show the
screen throughout. No window is built ahead of time while the screen is
recorded. After the recording the one built for the next selector is
dropped at every change and built again, and the selectors handed out show
the screen under their dim: from a picture without a compositor, through
the window with one.
"""

import os
import subprocess
import sys
import tempfile

from Xlib import X, display
from Xlib.ext import shape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
import pattern  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at  # noqa: E402
from pattern import SCREEN, block_centres, corners  # noqa: E402

REGION = (456, 288, 720, 480)  # its corner is a block's centre, as the crosshair needs
BORDER = (REGION[0] - 3, REGION[1] - 3, REGION[2] + 6, REGION[3] + 6)
TOOLBAR = desktop.toolbar_rect(REGION)
BUBBLE = (REGION[0] + REGION[2] - 200, REGION[1] + REGION[3] - 200, 180, 180)
SPARE_DRAWN = "spare window selector-0 drawn"
DROPPED = "spare window selector-0 dropped"
SPARE_SELECTOR = "window selector-0 built for selector?m=0 (spare)"
PICTURE = "window selector-0 shows the screen under its page"


class Program:
    def __init__(self, program, work):
        self.path = program
        self.log_path = os.path.join(work, "program.log")
        self.env = dict(os.environ, VANTREL_DEBUG="1")
        self.env.pop("VANTREL_SERVER", None)
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([program], env=self.env, stdout=self.log_file, stderr=subprocess.STDOUT)

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def count(self, text):
        return self.log().count(text)

    def wait_log(self, text, count=1):
        wait_until(f"{count} x {text!r} in the log", lambda: self.count(text) >= count)

    def launch_again(self):
        second = subprocess.run([self.path], env=self.env, capture_output=True, timeout=60)
        if second.returncode != 0:
            fail(f"a second launch exited {second.returncode}")


class Compositor:
    """xcompmgr, started and stopped on request; waits until the X server
    shows it as running or gone."""

    def __init__(self):
        self.proc = None
        self.dpy = display.Display()

    def owned(self):
        return self.dpy.get_selection_owner(self.dpy.intern_atom("_NET_WM_CM_S0")) != X.NONE

    def set(self, running):
        if running:
            self.proc = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            desktop.stop([self.proc])
            self.proc = None
        wait_until(f"the compositor to {'run' if running else 'be gone'}", lambda: self.owned() == running)


def x_window(rect, name="^Vantrel$"):
    out = run("xdotool", "search", "--onlyvisible", "--name", name, check=False)
    for wid in out.split():
        geo = run("xdotool", "getwindowgeometry", "--shell", wid, check=False)
        values = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        if tuple(int(values.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT")) == rect:
            return int(wid)
    return None


def rectangles(dpy, wid, kind):
    w = dpy.create_resource_object("window", wid)
    return sorted((r.x, r.y, r.width, r.height) for r in w.shape_get_rectangles(kind).rectangles)


def covers(rects, x, y):
    return any(rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects)


def check_shapes(dpy, ids, composited):
    """The X shapes of border, toolbar and bubble for the kind of desktop."""
    border, toolbar, bubble = ids
    bw, bh = BORDER[2:]
    want = [(0, 0, bw, bh)] if composited else \
        sorted([(0, 0, bw, 3), (0, 3, 3, bh - 6), (bw - 3, 3, 3, bh - 6), (0, bh - 3, bw, 3)])

    def shaped():
        return rectangles(dpy, border, shape.SK.Bounding) == want
    if not desktop.wait_briefly(shaped, 10):
        fail(f"the border's shape is {rectangles(dpy, border, shape.SK.Bounding)[:6]}, not {want}")
    if rectangles(dpy, border, shape.SK.Input) != []:
        fail(f"the border takes input: {rectangles(dpy, border, shape.SK.Input)}")

    tw, th = TOOLBAR[2:]
    check_shape("toolbar", dpy, toolbar, composited,
                inside=[(6, 0), (0, 6), (tw // 2, th // 2), (tw - 7, th - 1), (tw - 1, th - 7)],
                corners=[(0, 0), (tw - 1, 0), (0, th - 1), (tw - 1, th - 1)])
    # The circle lies 9 pixels in from the window's edges, diameter 162.
    s = BUBBLE[2]
    check_shape("bubble", dpy, bubble, composited,
                inside=[(s // 2, 9), (9, s // 2), (s // 2, s - 10), (s - 10, s // 2), (s // 2, s // 2), (40, 40)],
                corners=[(0, 0), (s - 1, 0), (0, s - 1), (s - 1, s - 1), (8, s // 2), (30, 30)])


def check_shape(name, dpy, wid, composited, inside, corners):
    """Without a compositor the shape holds the points inside and none of
    the corners; with one it holds them all. The program says the
    compositor changed before its windows' new shapes reach the server:
    they are waited for."""
    holds = inside + corners if composited else inside

    def right():
        rects = rectangles(dpy, wid, shape.SK.Bounding)
        return all(covers(rects, *p) for p in holds) and \
            (composited or not any(covers(rects, *p) for p in corners))
    if not desktop.wait_briefly(right, 10):
        rects = rectangles(dpy, wid, shape.SK.Bounding)
        fail(f"the {name}'s shape {'with' if composited else 'without'} a compositor is {rects[:8]}")


def check_screen(reference, what):
    pattern.wait_shown(f"{what}: the region's inside", block_centres(REGION, skip=[BUBBLE]), reference)
    pattern.wait_shown(f"{what}: the corners of the toolbar and the bubble",
                       corners(TOOLBAR, 0) + corners(BUBBLE, 2), reference)


def main():
    if len(sys.argv) != 3:
        fail("usage: compositor_test.py PROGRAM SCREEN_PAINTER")
    program, painter = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    if desktop.composited():
        fail("run me on a desktop without a compositor: I start and stop one myself")
    work = tempfile.mkdtemp(prefix="vantrel-compositor.", dir=os.environ.get("TMPDIR"))
    procs = []
    compositor = Compositor()
    app = None
    try:
        painted, reference = pattern.paint(painter)
        procs.append(painted)
        run("xdotool", "mousemove", "1900", "1000")
        app = Program(program, work)
        procs.append(app.proc)

        wait_until("the selector", lambda: window_at(SCREEN))
        pattern.check_selector(reference, REGION[:2], "the selector without a compositor")
        desktop.drag_region(REGION)
        wait_until("the toolbar", lambda: window_at(TOOLBAR))
        desktop.wait_label_changes(TOOLBAR)
        ids = (wait_until("the border", lambda: x_window(BORDER)), x_window(TOOLBAR),
               wait_until("the bubble", lambda: x_window(BUBBLE, "^Vantrel camera$")))
        dpy = display.Display()
        check_shapes(dpy, ids, composited=False)
        check_screen(reference, "without a compositor")

        # The compositor comes and goes while the recording runs.
        for turn in (1, 2):
            for composited in (True, False):
                kind = "with" if composited else "without"
                compositor.set(composited)
                app.wait_log("a compositing manager started" if composited else "the compositing manager stopped",
                             turn)
                check_shapes(dpy, ids, composited)
                check_screen(reference, f"{kind} a compositor")
        if app.count("holds a page"):
            fail("a window was built ahead of time while the screen was recorded")

        # Cancel; at each change the spare selector is dropped and built
        # again, and the next selector comes from the spare of its own kind.
        desktop.click(TOOLBAR[0] + 117, TOOLBAR[1] + 44)
        wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
        drawn = 1
        app.wait_log(SPARE_DRAWN, drawn)
        for composited in (True, False):
            kind = "with" if composited else "without"
            dropped = app.count(DROPPED)
            compositor.set(composited)
            app.wait_log(f"{DROPPED}: it was made for a desktop {'without' if composited else 'with'} "
                         "a compositing manager")
            if app.count(DROPPED) != dropped + 1:
                fail(f"{app.count(DROPPED) - dropped} spares dropped at one change of desktop")
            drawn += 1
            app.wait_log(SPARE_DRAWN, drawn)
            spares, pictures = app.count(SPARE_SELECTOR), app.count(PICTURE)
            app.launch_again()
            wait_until("the selector", lambda: window_at(SCREEN))
            pattern.check_selector(reference, REGION[:2], f"the selector {kind} a compositor")
            if app.count(SPARE_SELECTOR) != spares + 1:
                fail(f"the selector {kind} a compositor is not the spare")
            if app.count(PICTURE) != pictures + (0 if composited else 1):
                fail(f"the selector {kind} a compositor took {app.count(PICTURE) - pictures} pictures")
            run("xdotool", "key", "Escape")
            wait_until("Esc to close the selector", lambda: not window_at(SCREEN))
            drawn += 1
            app.wait_log(SPARE_DRAWN, drawn)
        if app.proc.poll() is not None:
            fail(f"the program ended (exit {app.proc.returncode})")
        print("overlay compositor follow: ok")
    except Failure as e:
        raise desktop.with_log(e, app.log() if app else "")
    finally:
        if compositor.proc:
            desktop.stop([compositor.proc])
        desktop.stop(procs)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        with desktop.prefs(desktop.CAMERA_ON):
            main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
