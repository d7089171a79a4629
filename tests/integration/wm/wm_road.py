#!/usr/bin/python3
"""The road under a window manager: the overlay windows stay exactly where
the program puts them, let the mouse through where they should, are never
offered by Alt+Tab, and the focus comes back to the user's window.

Run inside tests/desktop-env --wm NAME: wm_road.py PROGRAM SHARE_SERVER NAME

Two monitors, the second one shorter; two windows of the user's ("A", big,
focused, and "B"), managed by the window manager. The test checks:
  - a selector covers each monitor exactly; Esc closes them and the focus
    is back on A;
  - a region in the first monitor's top-left corner (at the screen's edges)
    gives a border and a toolbar exactly where they are with no window
    manager, in no window manager's list; the toolbar has the focus;
  - where the window manager has Alt+Tab, it goes to A or B, never to an
    overlay window;
  - a click inside the region reaches A, and the overlay stays above it;
  - a trigger while recording gives the toolbar the focus again; dragged,
    the toolbar follows the pointer; after Done the focus goes back to the
    window that had it;
  - the clip's edge rows and columns show the screen, no dashed border.
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
import pattern  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at  # noqa: E402

from Xlib import X, Xatom, display  # noqa: E402

MONITORS = [(0, 0, 1200, 1080), (1200, 0, 720, 900)]  # (left, top, width, height)
REGION = (0, 0, 500, 380)  # on the first monitor, at the screen's left and top edges
CLICK = (250, 250)  # inside the region, on A
BORDER_COLOUR = (0xff, 0x5a, 0x36)
# Where the window manager has Alt+Tab in its default configuration.
ALT_TAB = {"openbox", "openbox+tint2", "openbox+picom", "xfwm4", "xfwm4-nocomp", "fluxbox", "icewm",
           "metacity"}


class UserWindows:
    """The user's own windows, on a connection of their own: each records the
    presses it gets."""

    def __init__(self):
        self.d = display.Display()
        self.presses = {}
        self.ids = {}
        root = self.d.screen().root
        for name, (x, y, w, h), colour in (("A", (0, 0, 1200, 1080), 0x3070b0), ("B", (1300, 100, 400, 300),
                                                                                  0x30a050)):
            win = root.create_window(x, y, w, h, 0, self.d.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                     background_pixel=colour,
                                     event_mask=X.ButtonPressMask | X.StructureNotifyMask)
            win.set_wm_name(f"wm-road {name}")
            win.set_wm_class(f"wm-road-{name}", "WmRoad")
            win.set_wm_hints(flags=1, input=1)  # InputHint: takes the focus when given
            win.set_wm_normal_hints(flags=1 | 4, x=x, y=y)  # USPosition, PPosition
            win.change_property(self.d.intern_atom("WM_PROTOCOLS"), Xatom.ATOM, 32,
                                [self.d.intern_atom("WM_DELETE_WINDOW")])
            win.map()
            self.ids[name] = win.id
            self.presses[name] = []
        self.d.flush()
        self.names = {wid: name for name, wid in self.ids.items()}
        self.thread = threading.Thread(target=self.pump, daemon=True)
        self.thread.start()

    def pump(self):
        while True:
            e = self.d.next_event()
            if e.type == X.ButtonPress and e.window.id in self.names:
                self.presses[self.names[e.window.id]].append((e.root_x, e.root_y))


def x_focus(d):
    return d.get_input_focus().focus


def focus_id(d):
    f = x_focus(d)
    return f.id if hasattr(f, "id") else int(f)


def top_level(d, wid):
    """The child of the root that holds wid (the window manager's frame)."""
    root = d.screen().root.id
    w = d.create_resource_object("window", wid)
    while True:
        tree = w.query_tree()
        if tree.parent.id == root or tree.parent.id == 0:
            return w.id
        w = tree.parent


def activate(d, wid):
    """Asks the window manager to make wid the active window, as a task bar does."""
    from Xlib.protocol import event
    root = d.screen().root
    msg = event.ClientMessage(window=d.create_resource_object("window", wid),
                              client_type=d.intern_atom("_NET_ACTIVE_WINDOW"),
                              data=(32, [2, X.CurrentTime, 0, 0, 0]))
    root.send_event(msg, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.flush()


def main():
    if len(sys.argv) != 4:
        fail("usage: wm_road.py PROGRAM SHARE_SERVER WM_NAME")
    program, share_server, wm = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env --wm NAME")
    home = os.environ["HOME"]
    work = tempfile.mkdtemp(prefix="vantrel-wm-road.")
    videos = os.path.join(home, "Videos", "Vantrel")
    log_path = os.path.join(work, "program.log")
    procs = []
    d = display.Display()
    run("xrandr", "--setmonitor", "vantrel-a", "1200/317x1080/286+0+0", "screen")
    run("xrandr", "--setmonitor", "vantrel-b", "720/190x900/238+1200+0", "none")
    try:
        server, base = desktop.start_share_server(share_server, os.path.join(work, "server"))
        procs.append(server)
        user = UserWindows()
        a, b = user.ids["A"], user.ids["B"]
        wait_until("the user's windows on the screen",
                   lambda: all(d.create_resource_object("window", w).get_attributes().map_state == X.IsViewable
                               for w in (a, b)))
        run("xdotool", "mousemove", str(CLICK[0]), str(CLICK[1]))

        def focus_on(wid, what):
            if not desktop.wait_briefly(lambda: focus_id(d) == wid, 20):
                f = focus_id(d)
                about = run("xprop", "-id", str(f), "WM_NAME", "WM_CLASS", check=False).replace("\n", "; ")
                fail(f"{what}: the focus is on {f:#x} ({about}), not on {wid:#x} (A {a:#x}, B {b:#x})")

        activate(d, a)
        focus_on(a, "the focus on window A")

        env = dict(os.environ, VANTREL_SERVER=base + "/", VANTREL_DEBUG="1")
        env["PATH"] = desktop.xdg_open_stand_in(work) + ":" + env.get("PATH", "/usr/bin:/bin")
        app = subprocess.Popen([program], env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
        procs.append(app)

        def launch_again():
            second = subprocess.run([program], env=env, capture_output=True, timeout=60)
            if second.returncode != 0:
                fail(f"a second launch exited {second.returncode}")

        # Selectors exactly on their monitors; Esc gives the focus back.
        wait_until("a selector on each monitor", lambda: all(window_at(m) for m in MONITORS))
        desktop.wait_selector_ready(*CLICK)
        run("xdotool", "key", "Escape")
        wait_until("Esc to close the selectors", lambda: not any(window_at(m) for m in MONITORS))
        focus_on(a, "the focus back on A after Esc")

        # The recording's windows where the formulas put them.
        launch_again()
        wait_until("the selectors again", lambda: all(window_at(m) for m in MONITORS))
        # From the bottom-right corner to the screen's corner.
        x, y, w, h = REGION
        desktop.wait_selector_ready(x + w - 1, y + h - 1)
        run("xdotool", "mousedown", "1")
        for i in range(4, -1, -1):
            run("xdotool", "mousemove", str(x + (w - 1) * i // 5), str(y + (h - 1) * i // 5))
            time.sleep(0.05)
        run("xdotool", "mouseup", "1")
        region = REGION
        border = desktop.border_placement(MONITORS[0], region, 1)
        toolbar = desktop.toolbar_placement(MONITORS[0], region, 1)
        wait_until(f"the border at {border}", lambda: window_at(border))
        wait_until(f"the toolbar at {toolbar}", lambda: window_at(toolbar))
        toolbar_id = int(window_at(toolbar))
        focus_on(toolbar_id, "the focus on the toolbar")
        # No task list offers them.
        listed = d.screen().root.get_full_property(d.intern_atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        ours = {toolbar_id, int(window_at(border))}
        if listed and ours & set(listed.value):
            fail(f"the window manager lists overlay windows: {sorted(ours & set(listed.value))}")

        if wm in ALT_TAB:
            run("xdotool", "key", "alt+Tab")
            wait_until("Alt+Tab to go to one of the user's windows", lambda: focus_id(d) in (a, b), timeout_s=20)

        # A click inside the region is A's; the overlay stays above A.
        user.presses["A"].clear()
        desktop.click(region[0] + region[2] // 2, region[1] + region[3] // 2)
        wait_until("the click inside the region to reach A", lambda: user.presses["A"], timeout_s=20)
        time.sleep(0.3)
        order = [c.id for c in d.screen().root.query_tree().children]
        frame_a = top_level(d, a)
        if order.index(toolbar_id) < order.index(frame_a) or order.index(int(window_at(border))) < order.index(frame_a):
            fail("a click on A raised it above the border or the toolbar")
        for what, rect in (("border", border), ("toolbar", toolbar)):
            if not window_at(rect):
                fail(f"the {what} moved: {desktop.windows()}")

        # A trigger while recording: the toolbar takes the focus; Done gives
        # it back to the window that had it.
        # (The click on A gives A the focus where the window manager moves
        # it on a click; A was the user's window before the toolbar anyway.)
        before = focus_id(d)
        if before not in (a, b):
            before = a
        launch_again()
        focus_on(toolbar_id, "the focus on the toolbar after a trigger while recording")

        # Dragged by its time label, the toolbar follows the pointer.
        grip = (toolbar[0] + 50, toolbar[1] + 44)
        run("xdotool", "mousemove", str(grip[0]), str(grip[1]), "mousedown", "1")
        time.sleep(0.3)
        for i in range(1, 6):
            run("xdotool", "mousemove", str(grip[0] + 20 * i), str(grip[1] + 10 * i))
            time.sleep(0.05)
        run("xdotool", "mouseup", "1")
        moved = (toolbar[0] + 100, toolbar[1] + 50, toolbar[2], toolbar[3])
        wait_until(f"the dragged toolbar at {moved}", lambda: window_at(moved), timeout_s=20)
        toolbar = moved
        desktop.click(toolbar[0] + 297, toolbar[1] + 44)  # Done
        wait_until("the link on the clipboard",
                   lambda: desktop.clipboard().startswith(base + "/c/"), timeout_s=90)
        wait_until("the toolbar to close", lambda: not window_at(toolbar), timeout_s=10)
        focus_on(before, "the focus back on the user's window after Done")

        # The clip's edges are the screen: no dashed border.
        names = sorted(os.listdir(videos)) if os.path.isdir(videos) else []
        if len(names) != 1:
            fail(f"saved videos: {names}")
        rw, rh = region[2], region[3]
        frames = pattern.clip_frames(os.path.join(videos, names[0]), rw, rh)
        if not frames:
            fail("the clip has no frames after its first half second")
        edges = [(i, 0) for i in range(rw)] + [(i, rh - 1) for i in range(rw)] + \
                [(0, j) for j in range(rh)] + [(rw - 1, j) for j in range(rh)]
        for n, frame in enumerate(frames):
            dashed = [p for p in edges if pattern.near(frame(*p), BORDER_COLOUR, 60)]
            if dashed:
                fail(f"frame {n} of the clip shows the border at its edge: {dashed[:5]}")
        if app.poll() is not None:
            fail(f"the program ended (exit {app.returncode})")
        print(f"wm road under {wm}: ok")
    except Failure as e:
        raise desktop.with_log(e, open(log_path).read() if os.path.exists(log_path) else "")
    finally:
        desktop.stop(procs)
        subprocess.run(["xrandr", "--delmonitor", "vantrel-b"], capture_output=True)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
