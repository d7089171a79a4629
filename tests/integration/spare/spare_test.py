#!/usr/bin/python3
"""Desktop tests of the windows the shell builds ahead of time (spares).

  spare_test.py CASE VANTREL SPARE_PROBE

Runs inside tests/desktop-env.
  held_page:       a spare's page calls nothing while it waits, and starts
                   (its first status poll) once a build hands it out;
  selector_again:  every selector after the first comes from a spare, shows
                   the waiting view even when the one before was closed in
                   the middle of a drag, and closes on a single Esc or a
                   right click once it shows;
  unseen_plain, unseen_composited:
                   while a spare draws its page it is mapped where nobody
                   sees it: off the screen, past any window manager, without
                   the focus or input; the screen does not change, and the
                   presses and keys of that time never reach its page; once
                   handed out it is a window as a new one is and takes them
                   (on a desktop without and with a compositor);
  fresh:           a spare handed out before its page could draw starts in
                   its window like a new one, and one handed out after its
                   page drew shows its first view at its own size and place;
  capture_holds:   while a screen capture runs no spare is built; once the
                   last capture ended they are, in the order their labels
                   were built, and handed out as before;
  release_race:    with a short release time, uses that begin just before,
                   as and just after the program lets go of its spares and
                   web process each get a working selector, and the last
                   release leaves no web process.
"""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import Xlib.error
from Xlib import X, display
from Xlib.ext import shape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from desktop import Failure  # noqa: E402

CASE, VANTREL, SPARE_PROBE = sys.argv[1:4]
HINT = (960, 36)  # in the padding of the selector's hint box, above its text
# Where the hint box would be if the page were laid out for the shell's
# default 800 x 600 window instead of the monitor's size.
SMALL_HINT = (400, 36)
SCREEN = (0, 0, 1920, 1080)
SELECTOR = "build selector-0 selector?m=0 %d %d %d %d" % SCREEN


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(pred, what, timeout=30.0):
    return desktop.wait_until(what, pred, timeout)


def home_env(root):
    env = dict(os.environ)
    env.update({
        "HOME": root,
        "XDG_CONFIG_HOME": os.path.join(root, ".config"),
        "XDG_DATA_HOME": os.path.join(root, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(root, ".cache"),
        "VANTREL_DEBUG": "1",
    })
    env.pop("VANTREL_SERVER", None)
    return env


class Logged:
    """A process whose stderr goes to a file that the test reads."""

    def __init__(self, cmd, root, env, stdin=None, stdout=None):
        self.path = os.path.join(root, "log-%d" % time.monotonic_ns())
        self.file = open(self.path, "w")
        self.proc = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=stdout or self.file,
                                     stderr=self.file, cwd=root, text=True)

    def log(self):
        with open(self.path) as f:
            return f.read()

    def count(self, text):
        return self.log().count(text)

    def wait_log(self, text, what, count=1, timeout=30.0):
        wait_until(lambda: self.count(text) >= count, what, timeout)

    def web_processes(self):
        return desktop.web_processes(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.file.close()


class ProbeSession(Logged):
    """spare_probe: windows built and closed on request, page calls reported."""

    def __init__(self, root, env):
        super().__init__([SPARE_PROBE], root, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=lambda: [self.lines.put(json.loads(l)) for l in self.proc.stdout],
                         daemon=True).start()

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def take(self, pred, what, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if pred(line):
                return line
        raise Failure("timed out waiting for " + what)

    def build(self, command, label):
        self.send(command)
        line = self.take(lambda l: l.get("built") == label, "the build of " + label)
        check(line.get("ok"), "building %s failed: %s" % (label, line.get("error")))

    def calls(self):
        return [l for l in self.seen if "call" in l]

    def synced(self):
        # stdout is in order: once the answer to this build of an unknown
        # URL's window is read, every call printed before it has been.
        self.send("build sync-%d sync" % len(self.seen))
        self.take(lambda l: str(l.get("built", "")).startswith("sync-"), "the sync line")
        self.send("close sync-%d" % (len(self.seen) - 1))
        return len(self.calls())

    def quit(self):
        self.send("quit")
        self.proc.wait(timeout=10)


class XWatch:
    """Every map, unmap and move of a top-level window, as the X server
    reports them on the root window (there is no window manager here)."""

    def __init__(self):
        self.events = []
        self.lock = threading.Lock()
        self.dpy = display.Display()
        self.dpy.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.dpy.sync()
        self.ask = display.Display()  # for queries from the test's thread
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            e = self.dpy.next_event()
            kind = {X.MapNotify: "map", X.UnmapNotify: "unmap", X.ConfigureNotify: "configure"}.get(e.type)
            if not kind:
                continue
            record = {"kind": kind, "window": e.window.id, "at": time.monotonic()}
            if kind in ("map", "configure"):
                record["override"] = bool(e.override)
            if kind == "configure":
                record["rect"] = (e.x, e.y, e.width, e.height)
            with self.lock:
                self.events.append(record)

    def since(self, t, kind=None):
        with self.lock:
            return [e for e in self.events if e["at"] >= t and (kind is None or e["kind"] == kind)]

    def window(self, wid):
        return self.ask.create_resource_object("window", wid)

    def geometry(self, wid):
        """(x, y, width, height), or None once the window is gone."""
        try:
            g = self.window(wid).get_geometry()
        except Xlib.error.BadDrawable:
            return None
        return (g.x, g.y, g.width, g.height)

    def viewable(self, wid):
        try:
            return self.window(wid).get_attributes().map_state == X.IsViewable
        except Xlib.error.BadWindow:
            return False

    def override_redirect(self, wid):
        return bool(self.window(wid).get_attributes().override_redirect)

    def input_rectangles(self, wid):
        return self.window(wid).shape_get_rectangles(shape.SK.Input).rectangles

    def focus(self):
        f = self.ask.get_input_focus().focus
        return f if isinstance(f, int) else f.id

    def pixel(self, x, y):
        raw = self.ask.screen().root.get_image(x, y, 1, 1, X.ZPixmap, 0xffffffff).data
        return (raw[2], raw[1], raw[0])

    def screen(self):
        x, y, w, h = SCREEN
        return self.ask.screen().root.get_image(x, y, w, h, X.ZPixmap, 0xffffffff).data


def is_hint(rgb):
    # Without a compositor a see-through window shows its colours as they
    # are: the shade is black like the screen, the hint box a dark grey;
    # over xcompmgr's grey the hint box is a little lighter.
    return all(0x10 <= c <= 0x40 for c in rgb)


def pixel(x, y):
    raw = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "rgb:-"],
                         capture_output=True, check=True).stdout
    return tuple(raw[:3])


def hint_shown():
    return is_hint(pixel(*HINT))


def selectors_shown():
    return bool(desktop.windows())


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def with_log(failure, proc, whose):
    """failure, with the log of proc (without the served assets) after it."""
    lines = "\n".join(l for l in proc.log().splitlines() if "served" not in l)
    return Failure("%s; %s log:\n%s" % (failure, whose, lines))


def show_first_selector(p, watch):
    p.build(SELECTOR, "selector-0")
    wait_until(lambda: is_hint(watch.pixel(*HINT)), "the first selector")


def signal_all(pids, sig):
    for pid in pids:
        os.kill(pid, sig)


# --- cases -------------------------------------------------------------------

def case_held_page(root, env):
    p = ProbeSession(root, env)
    try:
        p.build("build toolbar toolbar", "toolbar")
        for _ in range(2):
            p.take(lambda l: l.get("call") == "status" and l.get("window") == "toolbar", "a status poll")
        p.send("close toolbar")
        p.wait_log("window toolbar closed", "the toolbar to close")
        p.wait_log("spare window toolbar drawn", "the spare toolbar to draw its page")
        before = p.synced()
        # A page that ran would poll every 100 ms.
        time.sleep(2.0)
        check(p.synced() == before, "the held page made calls: %r" % p.calls()[before:])

        p.build("build toolbar toolbar", "toolbar")
        check("window toolbar built for toolbar (spare)" in p.log(), "the second toolbar is not the spare")
        p.take(lambda l: l.get("call") == "status" and l.get("window") == "toolbar",
               "the handed-out page's first poll")
        p.quit()
    finally:
        p.stop()


def case_selector_again(root, env):
    xdotool("mousemove", "1900", "1000")
    p = Logged([VANTREL], root, env)
    try:
        wait_until(hint_shown, "the first selector")
        # The first page may still be starting: press until it answers.
        def escape_closes():
            xdotool("key", "Escape")
            end = time.monotonic() + 1.0
            while time.monotonic() < end:
                if not selectors_shown():
                    return True
                time.sleep(0.05)
            return False
        wait_until(escape_closes, "Esc to close the first selector")

        for use in range(3):
            p.wait_log("spare window selector-0 drawn", "spare %d to draw its page" % (use + 1), count=use + 1)
            built = p.count("window selector-0 built for selector?m=0 (spare)")
            # A second launch opens the selectors (Ctrl+Shift+5 is lost
            # after a close in the middle of a drag, spares or not).
            subprocess.run([VANTREL], env=env, cwd=root, capture_output=True, timeout=30, check=True)
            p.wait_log("window selector-0 built for selector?m=0 (spare)", "selector %d from the spare" % (use + 2),
                       count=built + 1)
            wait_until(hint_shown, "the waiting view of selector %d" % (use + 2))
            if use == 0:
                # Leave this one in the middle of a drag: the next one starts afresh.
                xdotool("mousemove", "300", "300")
                xdotool("mousedown", "1")
                for x, y in ((400, 400), (600, 500), (800, 600)):
                    xdotool("mousemove", str(x), str(y))
                    time.sleep(0.05)
                wait_until(lambda: not hint_shown(), "the selection of selector 2")
            if use == 2:
                # A right press closes it too: the window takes the pointer.
                xdotool("mousemove", "960", "540", "click", "3")
            else:
                xdotool("key", "Escape")
            wait_until(lambda: not selectors_shown(), "one press to close selector %d" % (use + 2), timeout=10)
            if use == 0:
                xdotool("mouseup", "1")
                xdotool("mousemove", "1900", "1000")
        check(p.proc.poll() is None, "the program ended")
    except Failure as e:
        raise with_log(e, p, "the program's")
    finally:
        p.stop()


def start_compositor():
    comp = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dpy = display.Display()
    owned = lambda: dpy.get_selection_owner(dpy.intern_atom("_NET_WM_CM_S0")) != X.NONE
    wait_until(owned, "the compositor")
    return comp


def shown_selector(p, watch, t):
    """The window mapped for the selector since t: (id, its map event)."""
    maps = [e for e in watch.since(t, "map") if watch.geometry(e["window"]) == SCREEN]
    check(maps, "no selector window was mapped")
    return maps[-1]["window"], maps[-1]


def case_unseen(root, env, composited):
    comp = start_compositor() if composited else None
    watch = XWatch()
    xdotool("mousemove", "1900", "1000")
    p = ProbeSession(root, env)
    try:
        show_first_selector(p, watch)
        # With the web process stopped the spare's page cannot draw, and its
        # window stays mapped where it waits for the page.
        web = p.web_processes()
        check(web, "no web process")
        t = time.monotonic()
        signal_all(web, signal.SIGSTOP)
        try:
            p.send("close selector-0")
            p.wait_log("window selector-0 closed", "the selector to close")
            wait_until(lambda: not is_hint(watch.pixel(*HINT)), "the screen without the selector")
            p.wait_log("spare window selector-0 holds a page", "the spare")
            mapped = lambda: [e["window"] for e in watch.since(t, "map") if watch.viewable(e["window"])]
            wait_until(mapped, "the spare's window to be mapped")
            spare = mapped()[-1]
            screen_before = watch.screen()
            x, y, w, h = watch.geometry(spare)
            check((x + w <= 0 or y + h <= 0) and (w, h) == SCREEN[2:],
                  "the spare is drawn at %r, not off the screen at the monitor's size" % ((x, y, w, h),))
            check(watch.override_redirect(spare), "a window manager would manage the spare")
            check(watch.input_rectangles(spare) == [], "the spare takes input: %r" % watch.input_rectangles(spare))
            # Presses and keys of this time go to whatever is on the screen.
            for at in ((960, 540), (5, 5), (1915, 1075)):
                xdotool("mousemove", str(at[0]), str(at[1]), "click", "3", "click", "1")
            xdotool("key", "Escape", "a", "Return")
            check(watch.focus() != spare, "the spare has the focus")
            check(watch.screen() == screen_before, "the screen changed while the spare waited for its page")
        finally:
            signal_all(web, signal.SIGCONT)

        p.wait_log("spare window selector-0 drawn", "the spare to draw its page")
        wait_until(lambda: not watch.viewable(spare), "the spare's window to be unmapped")
        check(watch.screen() == screen_before, "the screen changed while the spare drew its page")
        check(not p.calls(), "the spare's page made calls: %r" % p.calls())

        # Handed out, it is a window as a new one is: at its place, left to
        # no window manager, with the input; none of the presses and keys
        # from before reach it.
        t = time.monotonic()
        xdotool("mousemove", "960", "540")
        p.build(SELECTOR, "selector-0")
        check("window selector-0 built for selector?m=0 (spare)" in p.log(), "the selector is not the spare")
        wait_until(lambda: is_hint(watch.pixel(*HINT)), "the handed-out selector")
        window, mapped = shown_selector(p, watch, t)
        check(window == spare, "another window was shown")
        check(mapped["override"] and watch.override_redirect(spare),
              "the handed-out window is left to a window manager")
        check(watch.input_rectangles(spare) != [], "the handed-out window takes no input")
        before = p.synced()
        time.sleep(1.0)
        check(p.synced() == before, "input from before the hand-out reached the page: %r" % p.calls()[before:])
        xdotool("click", "3")
        p.take(lambda l: l.get("call") == "selection_cancel", "the right press on the handed-out selector")
        p.quit()
    except Failure as e:
        raise with_log(e, p, "the probe's")
    finally:
        p.stop()
        if comp:
            desktop.stop([comp])


def watch_first_frames(watch, seconds=3.0):
    """Reads the hint's pixel and the one where a page laid out for a small
    window would put it, until the hint has been seen for a while."""
    end = time.monotonic() + seconds
    small, seen = [], 0
    while time.monotonic() < end and seen < 50:
        small.append(watch.pixel(*SMALL_HINT))
        if is_hint(watch.pixel(*HINT)):
            seen += 1
    return seen, [p for p in small if is_hint(p)]


def case_fresh(root, env):
    watch = XWatch()
    xdotool("mousemove", "1900", "1000")
    p = ProbeSession(root, env)
    try:
        show_first_selector(p, watch)
        p.send("close selector-0")
        p.wait_log("window selector-0 closed", "the selector to close")

        # Handed out before its page could draw: the page goes on in the
        # window on the screen, and the window takes keys.
        web = p.web_processes()
        signal_all(web, signal.SIGSTOP)
        try:
            p.wait_log("spare window selector-0 holds a page", "the spare")
            t = time.monotonic()
            p.build(SELECTOR, "selector-0")
        finally:
            signal_all(web, signal.SIGCONT)
        check("window selector-0 built for selector?m=0 (spare)" in p.log(), "the selector is not the spare")
        seen, wrong = watch_first_frames(watch, 10.0)
        check(seen, "the selector handed out while its page was drawing shows no waiting view")
        check(not wrong, "the selector handed out while drawing was laid out for another size")
        window, mapped = shown_selector(p, watch, t)
        check(mapped["override"], "the handed-out window is left to a window manager")
        xdotool("mousemove", "960", "540", "key", "Escape")
        p.take(lambda l: l.get("call") == "selection_cancel", "Esc on the selector handed out while drawing")
        p.wait_log("window selector-0 closed", "the second selector to close", count=2)

        # Handed out after its page drew: its first view is the monitor's.
        xdotool("mousemove", "1900", "1000")
        p.wait_log("spare window selector-0 drawn", "the next spare to draw its page")
        p.build(SELECTOR, "selector-0")
        seen, wrong = watch_first_frames(watch)
        check(seen, "the drawn spare shows no waiting view")
        check(not wrong, "the drawn spare showed a view laid out for another size")
        check("window selector-0 built for selector?m=0 (spare)" in p.log().split("selector-0 closed")[-1],
              "the third selector is not the spare")
        p.quit()
    except Failure as e:
        raise with_log(e, p, "the probe's")
    finally:
        p.stop()


def case_capture_holds(root, env):
    xdotool("mousemove", "1900", "1000")
    p = ProbeSession(root, env)
    try:
        # The labels are wanted once built: the selector first, the toolbar after it.
        p.build(SELECTOR, "selector-0")
        p.build("build toolbar toolbar", "toolbar")
        # Two captures that overlap, as a restart's old and new one may.
        p.send("capture on")
        p.send("capture on")
        p.send("close selector-0")
        p.send("close toolbar")
        p.wait_log("window toolbar closed", "the toolbar to close")
        p.wait_log("window selector-0 closed", "the selector to close")
        p.send("capture off")
        # Four times the quiet time after which spares are built.
        time.sleep(2.0)
        check("holds a page" not in p.log(), "a spare was built while a capture ran")

        p.send("capture off")
        p.wait_log("spare window toolbar drawn", "the spares after the last capture")
        log = p.log()
        check(log.index("spare window selector-0 holds") < log.index("spare window toolbar holds"),
              "the spares were not built in the order of their labels' builds")
        p.build(SELECTOR, "selector-0")
        check("window selector-0 built for selector?m=0 (spare)" in p.log(), "the selector is not the spare")
        p.quit()
    except Failure as e:
        raise with_log(e, p, "the probe's")
    finally:
        p.stop()


RELEASE_MS = 300


def case_release_race(root, env):
    env = dict(env, VANTREL_RELEASE_AFTER_MS=str(RELEASE_MS))
    xdotool("mousemove", "1900", "1000")
    p = Logged([VANTREL, "--autostart"], root, env)
    try:
        wait_until(lambda: "shortcut CommandOrControl+Shift+5 registered" in p.log(), "the shortcut")

        def use(what):
            xdotool("key", "ctrl+shift+5")
            wait_until(hint_shown, "a selector " + what)
            # The page takes keys once it has loaded: press until it closes.
            def escape_closes():
                xdotool("key", "Escape")
                return desktop.wait_briefly(lambda: not selectors_shown(), 1.0)
            wait_until(escape_closes, "Esc to close the selector " + what)

        def last(text):
            """The time of the last log line with text (the log's clock is
            the monotonic one, as time.monotonic())."""
            lines = [l for l in p.log().splitlines() if text in l]
            return float(lines[-1].split()[1].rstrip(":")) if lines else None

        closed, released = "window selector-0 closed", "spare windows and web process released"
        use("on the first use")
        # The release runs RELEASE_MS after a close: these uses come before,
        # as and after it, while the web process may still be ending.
        for delay_ms in (0, 150, 250, 275, 300, 325, 350, 400, 600, 1000):
            closes = p.count(closed)
            p.wait_log(closed, "the close", count=closes)
            time.sleep(max(0.0, last(closed) + delay_ms / 1000.0 - time.monotonic()))
            use("%d ms after the close" % delay_ms)
        check(p.count(released) >= 3, "hardly any release happened")
        wait_until(lambda: (last(released) or 0) > last(closed), "the release after the last close", timeout=10)
        wait_until(lambda: not p.web_processes(), "the web process to end after the last release", timeout=10)
        check(p.proc.poll() is None, "the program ended")
    except Failure as e:
        raise with_log(e, p, "the program's")
    finally:
        p.stop()


def main():
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("FAIL: run me inside tests/desktop-env", file=sys.stderr)
        sys.exit(1)
    root = tempfile.mkdtemp(prefix="spare-", dir=os.environ.get("TMPDIR"))
    env = home_env(root)
    os.makedirs(os.path.join(env["XDG_DATA_HOME"], "com.vantrel.app"))
    cases = {
        "held_page": case_held_page,
        "selector_again": case_selector_again,
        "unseen_plain": lambda r, e: case_unseen(r, e, False),
        "unseen_composited": lambda r, e: case_unseen(r, e, True),
        "fresh": case_fresh,
        "capture_holds": case_capture_holds,
        "release_race": case_release_race,
    }
    try:
        cases[CASE](root, env)
        print("spare %s: ok" % CASE)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
