#!/usr/bin/python3
"""The overlay windows on the test desktop, end to end.

Run inside tests/desktop-env: overlay_e2e.py PROGRAM

Splits the X screen into two monitors, starts the program without
--autostart and checks: a selector covers each monitor and the one under
the cursor has the focus; Esc on it closes them all and the program stays in
the tray; a second launch opens the selectors again, and another one while
they are open keeps them; a rectangle dragged with xdotool starts the
recording, the border and toolbar windows sit where the placement rules put
them; a trigger while recording opens nothing; the toolbar's time advances;
Pause stops it.
"""

import os
import signal
import subprocess
import sys
import time

MONITORS = [  # (left, top, width, height)
    (0, 0, 1200, 1080),
    (1200, 0, 720, 1080),
]


def run(*cmd, check=True):
    out = subprocess.run(cmd, capture_output=True, text=True)
    if check and out.returncode != 0:
        raise RuntimeError(f"{cmd}: {out.returncode}: {out.stderr.strip()}")
    return out.stdout


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def wait_until(what, predicate, timeout_s=30.0):
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(0.1)


def wait_briefly(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def windows():
    """Visible top-level windows titled "Vantrel": {(x, y, w, h), ...}."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"],
                         capture_output=True, text=True).stdout
    found = {}
    for wid in out.split():
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        try:
            rect = (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
        except KeyError:
            continue
        found[wid] = rect
    return found


def window_at(rect):
    for wid, r in windows().items():
        if r == rect:
            return wid
    return None


def grab(x, y, w, h):
    """Raw RGB bytes of a screen rectangle."""
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "rgb:-"],
                          capture_output=True, check=True).stdout


def tray_items():
    return run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
               "--object-path", "/StatusNotifierWatcher", "--method",
               "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
               "RegisteredStatusNotifierItems", check=False)


def has_tray_item():
    out = tray_items()
    return "'" in out and "@as []" not in out


def bright(frame):
    """Whether the label was drawn at full opacity: its text is #f2f2f2 then,
    while the paused label blinks down to opacity 0.3 (text below #a0a0a0)."""
    return max(frame) >= 200


def shown_label(toolbar):
    """The picture the time label shows most often at full opacity over about
    a second (a screenshot may catch a repaint halfway)."""
    x, y = toolbar[0] + 18, toolbar[1] + 30
    frames = []
    start = time.monotonic()
    while time.monotonic() - start < 1.2 or (len(frames) < 3 and time.monotonic() - start < 5):
        frame = grab(x, y, 64, 30)
        if bright(frame):
            frames.append(frame)
        time.sleep(0.05)
    if not frames:
        fail("the time label is not drawn")
    return max(set(frames), key=frames.count)


def label_moves(toolbar):
    """Whether the time label shows another time two seconds later."""
    first = shown_label(toolbar)
    time.sleep(1.0)
    second = shown_label(toolbar)
    return first != second


def main():
    if len(sys.argv) != 2:
        fail("usage: overlay_e2e.py PROGRAM")
    program = sys.argv[1]
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run me inside tests/desktop-env")

    run("xrandr", "--setmonitor", "vantrel-a", "1200/317x1080/286+0+0", "screen")
    run("xrandr", "--setmonitor", "vantrel-b", "720/190x1080/286+1200+0", "none")
    proc = None
    try:
        env = dict(os.environ)
        env.pop("VANTREL_SERVER", None)
        # The selector under the cursor gets the focus.
        run("xdotool", "mousemove", "1500", "500")
        quiet = None if os.environ.get("VANTREL_DEBUG") else subprocess.DEVNULL
        proc = subprocess.Popen([program], env=env, stdout=quiet, stderr=quiet)

        # One selector per monitor, covering it.
        wait_until("a selector on each monitor",
                   lambda: all(window_at(m) for m in MONITORS))
        wait_until("the tray item", has_tray_item, timeout_s=10)

        sel = window_at(MONITORS[1])
        focused = run("xdotool", "getwindowfocus", check=False).strip()
        if focused != sel:
            fail(f"the focus is on {focused}, not on the second monitor's selector {sel}")

        # Esc on the focused selector closes every selector; the program keeps running.
        # The page handles keys once it has loaded: press again until it has.
        def escape_closes():
            run("xdotool", "key", "Escape")
            return wait_briefly(lambda: not any(window_at(m) for m in MONITORS), 1.0)
        wait_until("Esc to close the selectors", escape_closes)
        time.sleep(0.5)
        if proc.poll() is not None:
            fail(f"the program ended after Esc (exit {proc.returncode})")
        if windows():
            fail(f"windows left after Esc: {windows()}")
        if not has_tray_item():
            fail("the tray item is gone after Esc")

        # A second launch opens the selectors again and exits 0.
        def launch_again():
            second = subprocess.run([program], env=env, capture_output=True, timeout=30)
            if second.returncode != 0:
                fail(f"the second launch exited {second.returncode}")
        launch_again()
        wait_until("the selectors after the second launch",
                   lambda: all(window_at(m) for m in MONITORS))

        # Another trigger while they are open keeps the same two selectors.
        before = sorted(window_at(m) for m in MONITORS)
        launch_again()
        time.sleep(1.0)
        if sorted(windows()) != before:
            fail(f"a repeated trigger changed the selectors: {before} -> {sorted(windows())}")

        # Drag a rectangle on the second monitor: (1300, 200) to (1800, 700),
        # that is x 100, y 200, 500 x 500 relative to the monitor.
        # Border: the region grown by 3 px; toolbar: 600 x 84 centred below
        # the region (12 px gap), kept inside the monitor.
        left, top = MONITORS[1][0], MONITORS[1][1]
        border = (left + 100 - 3, top + 200 - 3, 506, 506)
        toolbar = (left + max(0, min(100 + 250 - 300, 720 - 600)), top + 200 + 500 + 12, 600, 84)

        def drag_opens_border():
            # A drag made before the page has loaded is lost: drag again.
            run("xdotool", "mousemove", "1300", "200")
            run("xdotool", "mousedown", "1")
            for x, y in ((1350, 250), (1500, 400), (1700, 600), (1800, 700)):
                run("xdotool", "mousemove", str(x), str(y))
                time.sleep(0.05)
            run("xdotool", "mouseup", "1")
            return wait_briefly(lambda: window_at(border), 3.0)
        wait_until(f"the border at {border}", drag_opens_border, timeout_s=40)
        wait_until(f"the toolbar at {toolbar}", lambda: window_at(toolbar))
        wait_until("the selectors to close", lambda: not any(window_at(m) for m in MONITORS))

        # The recording runs: its temporary MP4 exists (it stays small for a
        # while: a still, black region compresses to almost nothing).
        temp = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vantrel")
        def recordings():
            try:
                return [f for f in os.listdir(temp) if f.endswith(".mp4")]
            except OSError:
                return []
        wait_until("the temporary recording", recordings)

        # A trigger while recording opens no selector.
        launch_again()
        time.sleep(1.0)
        if any(window_at(m) for m in MONITORS) or not window_at(toolbar):
            fail(f"a trigger while recording changed the windows: {windows()}")

        # The time advances while recording (no blinking: every frame counts).
        if not label_moves(toolbar):
            fail("the toolbar's time does not advance")

        # Pause: the label stops (and blinks); its bright frames stay the same.
        run("xdotool", "mousemove", str(toolbar[0] + 237), str(toolbar[1] + 44))
        run("xdotool", "click", "1")
        time.sleep(0.6)
        if label_moves(toolbar):
            fail("the toolbar's time still advances after Pause")

        if proc.poll() is not None:
            fail(f"the program ended (exit {proc.returncode})")
        print("overlay end to end: ok")
    finally:
        if proc is not None and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        subprocess.run(["xrandr", "--delmonitor", "vantrel-b"], capture_output=True)
        subprocess.run(["xrandr", "--delmonitor", "vantrel-a"], capture_output=True)


if __name__ == "__main__":
    main()
