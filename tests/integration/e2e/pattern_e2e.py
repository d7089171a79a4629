#!/usr/bin/python3
"""The road over a painted screen: what the user sees and what the clip holds
is the screen itself, on a desktop with or without a compositing manager.

Run inside tests/desktop-env (with or without --compositor):
  pattern_e2e.py PROGRAM SHARE_SERVER SCREEN_PAINTER

A still pattern of coloured blocks covers the screen; the webcam is on (the
test desktop has no camera, so the bubble shows its "No camera" sign). The
test checks, against a screenshot taken before the program starts:
  - the selector shows the screen under its dim, the first one and the one
    handed out the next time; while dragging, the rectangle shows it clear
    and the rest stays dim;
  - while recording, the region's inside is the screen, and the toolbar's
    rounded corners and the bubble's corners show the screen behind them;
  - after Done and the upload, every frame of the saved clip (after its first
    half second) holds the pattern's colours inside the region, the bubble's
    corners included, and the bubble's dark disc.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
import pattern  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at  # noqa: E402
from pattern import SCREEN, block_centres, check, corners, dimmed, near  # noqa: E402

# Its top-left corner is the centre of one of the painter's 48-pixel blocks,
# in a row without fine detail, where the selector's crosshair is easy to see.
REGION = (456, 288, 720, 480)
TOOLBAR = desktop.toolbar_rect(REGION)
BUBBLE = (REGION[0] + REGION[2] - 200, REGION[1] + REGION[3] - 200, 180, 180)  # side 180, margin 20
NAME = re.compile(r"^Vantrel \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.mp4$")


def drag_and_check(reference):
    """Drags REGION, checking before the release that the rectangle shows the
    screen clear and the rest dim; returns once the button is up."""
    x, y, w, h = REGION
    run("xdotool", "mousedown", "1")
    for i in range(1, 6):
        run("xdotool", "mousemove", str(x + w * i // 5), str(y + h * i // 5))
        time.sleep(0.05)
    inside = block_centres(REGION)
    size_label = (x + w - 120, y + h, 130, 40)
    outside = block_centres(SCREEN, skip=[(x - 8, y - 8, w + 16, h + 16), size_label])
    pattern.wait_shown("the selected rectangle", inside, reference)
    pattern.wait_shown("the dim around the selection", outside, dimmed(reference))
    run("xdotool", "mouseup", "1")


def main():
    if len(sys.argv) != 4:
        fail("usage: pattern_e2e.py PROGRAM SHARE_SERVER SCREEN_PAINTER")
    program, share_server, painter = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    kind = "with a compositor" if desktop.composited() else "without a compositor"
    home = os.environ["HOME"]
    work = tempfile.mkdtemp(prefix="vantrel-pattern-e2e.")
    videos = os.path.join(home, "Videos", "Vantrel")
    before = set(os.listdir(videos)) if os.path.isdir(videos) else set()
    procs = []
    log_path = os.path.join(work, "program.log")
    try:
        server, base = desktop.start_share_server(share_server, os.path.join(work, "server"))
        procs.append(server)
        painted, reference = pattern.paint(painter)
        procs.append(painted)
        run("xdotool", "mousemove", "1900", "1000")

        env = dict(os.environ, VANTREL_SERVER=base + "/", VANTREL_DEBUG="1")
        env["PATH"] = desktop.xdg_open_stand_in(work) + ":" + env.get("PATH", "/usr/bin:/bin")
        log = open(log_path, "w")
        app = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(app)

        # The first selector, a new window; Esc closes it.
        wait_until("the selector", lambda: window_at(SCREEN))
        pattern.check_selector(reference, REGION[:2], "the first selector")
        run("xdotool", "key", "Escape")
        wait_until("Esc to close the selector", lambda: not window_at(SCREEN))
        pattern.wait_shown("the screen after the selector", block_centres(SCREEN), reference)

        # The next one comes from the window built ahead of time.
        wait_until("the spare selector to draw its page",
                   lambda: "spare window selector-0 drawn" in open(log_path).read())
        second = subprocess.run([program], env=env, capture_output=True, timeout=60)
        if second.returncode != 0:
            fail(f"a second launch exited {second.returncode}")
        wait_until("the selector again", lambda: window_at(SCREEN))
        if "window selector-0 built for selector?m=0 (spare)" not in open(log_path).read():
            fail("the second selector is not the spare")
        pattern.check_selector(reference, REGION[:2], "the spare selector")
        drag_and_check(reference)

        wait_until("the toolbar", lambda: window_at(TOOLBAR))
        wait_until("the selector to close", lambda: not window_at(SCREEN))
        desktop.wait_label_changes(TOOLBAR)
        bx, by, bs, _ = BUBBLE
        disc = (bx + 40, by + bs // 2)  # inside the circle, beside the sign
        wait_until("the bubble's disc", lambda: near(desktop.screen()(*disc), (0x1a, 0x1a, 0x1a), 6))

        # On the screen: the region's inside, the toolbar's and the bubble's corners.
        shot = desktop.screen()
        check("the region's inside on the screen", block_centres(REGION, skip=[BUBBLE]), shot, reference)
        check("the toolbar's corners", corners(TOOLBAR, 0), shot, reference)
        check("the bubble's corners", corners(BUBBLE, 2), shot, reference)

        time.sleep(2.0)
        desktop.click(TOOLBAR[0] + 297, TOOLBAR[1] + 44)  # Done
        link = wait_until("the link on the clipboard",
                          lambda: (lambda t: t if t.startswith(base + "/c/") else None)(desktop.clipboard()),
                          timeout_s=90)
        wait_until("the toolbar to close", lambda: not window_at(TOOLBAR), timeout_s=10)

        names = sorted(set(os.listdir(videos)) - before) if os.path.isdir(videos) else []
        if len(names) != 1 or not NAME.match(names[0]):
            fail(f"saved videos: {names}")
        video = os.path.join(videos, names[0])
        x, y, w, h = REGION
        pictures = pattern.clip_frames(video, w, h)
        if len(pictures) < 3:
            fail(f"the clip has {len(pictures)} frames after its first half second")
        # Encoded: each block's centre is within a few levels of the screen.
        inside = block_centres(REGION, skip=[BUBBLE])
        for i, frame in enumerate(pictures):
            seen = lambda px, py, frame=frame: frame(px - x, py - y)
            check(f"frame {i} of the clip", inside, seen, reference, tolerance=24)
            check(f"the bubble's corners in frame {i}", corners(BUBBLE, 4), seen, reference, tolerance=32)
        last = pictures[-1]
        if not near(last(disc[0] - x, disc[1] - y), (0x1a, 0x1a, 0x1a), 16):
            fail(f"the bubble's disc in the clip is {last(disc[0] - x, disc[1] - y)}")
        if app.poll() is not None:
            fail(f"the program ended (exit {app.returncode})")
        print(f"pattern end to end {kind}: ok ({link})")
    except Failure as e:
        raise desktop.with_log(f"{kind}: {e}", open(log_path).read() if os.path.exists(log_path) else "")
    finally:
        desktop.stop(procs)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        with desktop.prefs(desktop.CAMERA_ON):
            main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
