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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at, windows  # noqa: E402

MONITORS = [  # (left, top, width, height)
    (0, 0, 1200, 1080),
    (1200, 0, 720, 1080),
]


def main():
    if len(sys.argv) != 2:
        fail("usage: overlay_e2e.py PROGRAM")
    program = sys.argv[1]
    if not desktop.in_desktop_env():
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
        wait_until("the tray item", desktop.has_tray_item, timeout_s=10)

        sel = window_at(MONITORS[1])
        focused = run("xdotool", "getwindowfocus", check=False).strip()
        if focused != sel:
            fail(f"the focus is on {focused}, not on the second monitor's selector {sel}")

        # Esc on the focused selector closes every selector; the program keeps running.
        # The page handles keys once it has loaded, which its crosshair shows.
        desktop.wait_selector_ready(1500, 500)
        run("xdotool", "key", "Escape")
        wait_until("Esc to close the selectors", lambda: not any(window_at(m) for m in MONITORS))
        time.sleep(0.5)
        if proc.poll() is not None:
            fail(f"the program ended after Esc (exit {proc.returncode})")
        if windows():
            fail(f"windows left after Esc: {windows()}")
        if not desktop.has_tray_item():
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

        desktop.drag_region((1300, 200, 500, 500))
        wait_until(f"the border at {border}", lambda: window_at(border))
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
        desktop.wait_label_changes(toolbar)

        # Pause: the label blinks, and its bright frames stay the same.
        desktop.click(toolbar[0] + 237, toolbar[1] + 44)
        desktop.wait_blinking(toolbar)
        if not desktop.label_stays(toolbar):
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
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
