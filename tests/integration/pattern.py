"""Checks of what the screen and a clip show over the still pattern of the
screen painter (bench/capture_encode/screen_painter --still): 48 x 48 blocks
of one colour each, in rows without fine detail, over the whole screen.

A test takes a screenshot of the painted screen first (the reference) and
compares later pictures with it at the blocks' centres:

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
    import pattern
"""

import subprocess

import desktop
from desktop import fail, wait_until

SCREEN = (0, 0, 1920, 1080)
SHADE = 0x59 / 255  # the selector's dim: black at this opacity
HINT = (660, 0, 600, 100)  # the selector's hint box lies in here


def block_centres(rect, skip=(), screen=SCREEN):
    """The centres of the painter's blocks inside rect (4 pixels in from its
    edges) that lie in rows without fine detail and outside every rectangle
    of skip (grown by 4 pixels), on a screen of the given size."""
    x, y, w, h = rect
    out = []
    for cy in range(24, screen[3], 48):
        if (cy // 24) % 3 == 0 or not y + 4 <= cy < y + h - 4:
            continue
        for cx in range(24, screen[2], 48):
            if not x + 4 <= cx < x + w - 4:
                continue
            if any(sx - 4 <= cx < sx + sw + 4 and sy - 4 <= cy < sy + sh + 4 for sx, sy, sw, sh in skip):
                continue
            out.append((cx, cy))
    return out


def corners(rect, margin):
    """The four corner pixels of rect, margin pixels in."""
    x, y, w, h = rect
    return [(x + margin, y + margin), (x + w - 1 - margin, y + margin), (x + margin, y + h - 1 - margin),
            (x + w - 1 - margin, y + h - 1 - margin)]


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def dimmed(picture):
    """picture as the selector's shade shows it."""
    return lambda x, y: tuple(round(c * (1 - SHADE)) for c in picture(x, y))


def mismatches(points, shown, expected, tolerance):
    """The points where shown(x, y) is not within tolerance of expected(x, y)."""
    return [(p, shown(*p), expected(*p)) for p in points if not near(shown(*p), expected(*p), tolerance)]


def check(what, points, shown, expected, tolerance=4):
    bad = mismatches(points, shown, expected, tolerance)
    if not points or bad:
        fail(f"{what}: {len(bad)} of {len(points)} points differ, e.g. {bad[:4]}")


def wait_shown(what, points, expected, tolerance=4, timeout_s=30):
    """Waits until the screen shows expected at the points (a window that
    just went, or a compositor that just started or stopped, is drawn a
    little later); fails with the last differences."""
    if not desktop.wait_briefly(lambda: not mismatches(points, desktop.screen(), expected, tolerance), timeout_s):
        check(what, points, desktop.screen(), expected, tolerance)


def paint(painter):
    """Starts the painter and waits for its pattern; returns (process,
    reference screenshot)."""
    proc = subprocess.Popen([painter, "--still"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    everywhere = block_centres(SCREEN)
    # Making the picture of a large screen takes the painter a while on a
    # loaded machine.
    wait_until("the painted pattern", lambda: len(set(map(desktop.screen(), *zip(*everywhere)))) > 8,
               timeout_s=300)
    return proc, desktop.screen()


def check_selector(reference, at, what):
    """The selector, its crosshair at the point `at` once its page answers,
    shows the dimmed screen everywhere but under its hint and crosshair."""
    desktop.wait_selector_ready(*at)
    x, y = at
    lines = [(x - 2, 0, 5, SCREEN[3]), (0, y - 2, SCREEN[2], 5)]
    wait_shown(f"{what}: the dimmed screen", block_centres(SCREEN, skip=[HINT] + lines), dimmed(reference))


def clip_frames(video, width, height, from_s=0.5):
    """The clip's frames two a second from from_s on, each a picture
    (x, y) -> (r, g, b) in the clip's coordinates."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-vf", f"select='gte(t,{from_s})',fps=2",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    size = width * height * 3
    out = []
    for at in range(0, len(raw) - size + 1, size):
        data = raw[at:at + size]
        out.append(lambda x, y, data=data: tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]))
    return out
