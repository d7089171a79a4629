#!/usr/bin/python3
"""The road at the user's language and display scale.

Run inside a tests/desktop-env of the screen size and Xft.dpi the case
needs; the program gets the case's environment (its locale, GDK_SCALE,
GDK_DPI_SCALE):

  scaled_e2e.py PROGRAM SHARE_SERVER SCREEN_PAINTER SCALE X,Y,W,H
                [--env NAME=VALUE]... [--monitor W,H,X,Y]

SCALE is the scale the desktop's settings make (physical pixels per logical
one); X,Y,W,H the region in physical pixels relative to its monitor, on the
first monitor, or on a second one made with --monitor beside a first one
that covers the rest of the screen. Over the painter's still pattern the
test checks:
  - each selector covers its monitor exactly, and Esc closes it once its
    page answers;
  - after a drag, the border is round(3 x SCALE) pixels wider than the
    region on every side, the toolbar is round(600 x SCALE) x
    round(84 x SCALE) and the webcam bubble round(180 x SCALE) square where
    the placement rules put them, exact to the physical pixel; the toolbar's
    whole page is inside it: its clock runs, the settings button at its
    right end shows, and Done is where the page's own layout puts it at
    that scale; a double click on the bubble makes it round(240 x SCALE)
    square with its bottom-right corner in place;
  - the saved clip is the region's size and shows the pattern under it;
  - no number in the program's diagnostics is written with a comma.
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
from desktop import (Failure, border_placement, bubble_placement, fail, run, scaled,  # noqa: E402
                     toolbar_placement, wait_until, window_at)


def bright_in(box):
    """Whether a light stroke (the page's icons are #f2f2f2) shows in box."""
    x, y, w, h = box
    return any(min(p) >= 200 for row in desktop.rgb_rows(x, y, w, h) for p in row)


def label_box(toolbar, scale):
    """Where the toolbar's time label is drawn: 64 x 30 logical pixels, 18 in
    from the left, over the middle of the row under the 5-pixel track."""
    return (toolbar[0] + scaled(18, scale), toolbar[1] + scaled(30, scale), scaled(64, scale), scaled(30, scale))


def wait_clock_runs(toolbar, scale):
    box = label_box(toolbar, scale)
    first = desktop.grab(*box)
    wait_until("the toolbar's clock to run", lambda: desktop.grab(*box) != first and bright_in(box))


def main():
    args = sys.argv[1:]
    env_extra, second = {}, None
    while "--env" in args:
        i = args.index("--env")
        name, _, value = args[i + 1].partition("=")
        env_extra[name] = value
        del args[i:i + 2]
    if "--monitor" in args:
        i = args.index("--monitor")
        second = tuple(int(v) for v in args[i + 1].split(","))
        del args[i:i + 2]
    if len(args) != 5:
        fail("usage: scaled_e2e.py PROGRAM SHARE_SERVER SCREEN_PAINTER SCALE X,Y,W,H "
             "[--env NAME=VALUE]... [--monitor W,H,X,Y]")
    program, share_server, painter = args[:3]
    scale = float(args[3])
    region = tuple(int(v) for v in args[4].split(","))
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")

    screen_w, screen_h = desktop.screen_size()
    screen = (0, 0, screen_w, screen_h)
    if second:
        w, h, x, y = second
        # The first monitor stops short of the second where that starts on
        # an odd pixel: GTK sizes a window at an integer scale in whole units.
        first_w = x - x % 2
        run("xrandr", "--setmonitor", "vantrel-a", f"{first_w}/300x{screen_h}/300+0+0", "screen")
        run("xrandr", "--setmonitor", "vantrel-b", f"{w}/300x{h}/300+{x}+{y}", "none")
        monitors = [(0, 0, first_w, screen_h), (x, y, w, h)]
    else:
        monitors = [screen]
    monitor = monitors[-1]
    what = " ".join(f"{k}={v}" for k, v in env_extra.items()) + f" at scale {scale}"

    work = tempfile.mkdtemp(prefix="vantrel-scaled-e2e.")
    videos = os.path.join(os.environ["HOME"], "Videos", "Vantrel")
    before = set(os.listdir(videos)) if os.path.isdir(videos) else set()
    log_path = os.path.join(work, "program.log")
    procs = []
    try:
        server, base = desktop.start_share_server(share_server, os.path.join(work, "server"))
        procs.append(server)
        painted, reference = pattern.paint(painter)
        procs.append(painted)

        env = dict(os.environ, VANTREL_SERVER=base + "/", VANTREL_DEBUG="1", **env_extra)
        env["PATH"] = desktop.xdg_open_stand_in(work) + ":" + env.get("PATH", "/usr/bin:/bin")
        log = open(log_path, "w")
        x, y, w, h = region
        start = (monitor[0] + x, monitor[1] + y)
        run("xdotool", "mousemove", str(start[0]), str(start[1]))
        procs.append(subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT))

        # The selectors cover their monitors to the pixel, and Esc closes them.
        wait_until("a selector on every monitor", lambda: all(window_at(m) for m in monitors))
        desktop.wait_selector_ready(*start)
        run("xdotool", "key", "Escape")
        wait_until("Esc to close the selectors", lambda: not any(window_at(m) for m in monitors))

        launched = subprocess.run([program], env=env, capture_output=True, timeout=60)
        if launched.returncode != 0:
            fail(f"a second launch exited {launched.returncode}")
        wait_until("the selectors again", lambda: all(window_at(m) for m in monitors))
        desktop.drag_region((start[0], start[1], w, h))

        border = border_placement(monitor, region, scale)
        toolbar = toolbar_placement(monitor, region, scale)
        wait_until(f"the toolbar at {toolbar} (windows {desktop.windows()})", lambda: window_at(toolbar))
        wait_until(f"the border at {border} (windows {desktop.windows()})", lambda: window_at(border))
        wait_until("the selectors to close", lambda: not any(window_at(m) for m in monitors))
        bubble = bubble_placement(monitor, region, scale)
        camera = "Vantrel camera"
        wait_until(f"the bubble at {bubble} (windows {desktop.windows(camera)})",
                   lambda: window_at(bubble, camera))
        # Its page has drawn once its dark disc shows (left of the sign).
        disc = (bubble[0] + scaled(40, scale), bubble[1] + bubble[3] // 2)
        wait_until("the bubble's disc", lambda: pattern.near(desktop.Picture(*disc, 1, 1)(*disc), (0x1a, 0x1a, 0x1a), 6))
        side = scaled(240, scale)
        resized = (bubble[0] + bubble[2] - side, bubble[1] + bubble[3] - side, side, side)
        run("xdotool", "mousemove", str(bubble[0] + bubble[2] // 2), str(bubble[1] + bubble[3] // 2))
        run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        wait_until(f"the double-clicked bubble at {resized} (windows {desktop.windows(camera)})",
                   lambda: window_at(resized, camera))

        # The toolbar's page fills it at this scale: the clock runs at its
        # left, the settings button (a gear, 17 logical pixels in from the
        # right padding) shows at its right end.
        wait_clock_runs(toolbar, scale)
        gear = (toolbar[0] + toolbar[2] - scaled(18 + 34, scale), toolbar[1] + scaled(5 + 22, scale),
                scaled(34, scale), scaled(34, scale))
        if not bright_in(gear):
            fail(f"no settings button at the toolbar's right end {gear}")

        time.sleep(2.0)
        desktop.click(toolbar[0] + scaled(297, scale), toolbar[1] + scaled(44, scale))  # Done
        wait_until("the link on the clipboard",
                   lambda: desktop.clipboard().startswith(base + "/c/"), timeout_s=120)
        wait_until("the toolbar to close", lambda: not window_at(toolbar), timeout_s=20)

        names = sorted(set(os.listdir(videos)) - before) if os.path.isdir(videos) else []
        if len(names) != 1:
            fail(f"saved videos: {names}")
        video = os.path.join(videos, names[0])
        size = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                   "-of", "csv=p=0", video).strip()
        if size != f"{w},{h}":
            fail(f"the clip is {size}, the region {w} x {h}")
        absolute = (start[0], start[1], w, h)
        # Centres 24 pixels from the pattern's fine detail: a region that
        # starts on an odd row pairs each clean row with a detail row in
        # the clip's half-height colour planes.
        points = [p for p in pattern.block_centres(absolute, skip=[bubble, resized], screen=screen)
                  if (p[1] // 24) % 3 == 2]
        frames = pattern.clip_frames(video, w, h)
        if not frames:
            fail("the clip has no frames after its first half second")
        for i, frame in enumerate(frames):
            pattern.check(f"frame {i} of the clip", points,
                          lambda px, py, frame=frame: frame(px - start[0], py - start[1]), reference, tolerance=24)

        comma = re.findall(r"\d,\d+ (?:ms|s)\b", open(log_path).read())
        if comma:
            fail(f"numbers with a decimal comma in the diagnostics: {comma[:5]}")
        print(f"scaled road, {what}: ok")
    except Failure as e:
        raise desktop.with_log(f"{what}: {e}", open(log_path).read() if os.path.exists(log_path) else "")
    finally:
        desktop.stop(procs)
        if second:
            for name in ("vantrel-b", "vantrel-a"):
                subprocess.run(["xrandr", "--delmonitor", name], capture_output=True)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        with desktop.prefs(desktop.CAMERA_ON):
            main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
