"""What the desktop tests do as a user would: find the program's windows,
read screen pixels, drag with the pointer, wait for what a user waits for
(the selector drawing its crosshair, the toolbar's clock ticking, a message
box), and press buttons found by their colours.

Import it from a test in a subdirectory of tests/integration:

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
    import desktop

Everything runs inside tests/desktop-env (DISPLAY, the session bus, the
sound server). Waits have generous limits and end as soon as the awaited
thing is seen, so a loaded machine makes a test slower, never wrong.
"""

import contextlib
import os
import subprocess
import time


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def run(*cmd, check=True, env=None):
    out = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if check and out.returncode != 0:
        raise Failure(f"{cmd}: {out.returncode}: {out.stderr.strip()}")
    return out.stdout


def wait_until(what, predicate, timeout_s=60.0):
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


def screen_size():
    """The root window's size: every monitor lies inside it."""
    info = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    values = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    return int(values["Width"]), int(values["Height"])


def windows(title="Vantrel"):
    """Top-level windows with this title (the bubble's is "Vantrel camera")
    that are on the screen: {id: (x, y, w, h)}. A mapped window wholly
    outside the screen (a spare drawing its page where nobody sees it) is
    not among them."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True).stdout
    screen_w, screen_h = screen_size()
    found = {}
    for wid in out.split():
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        try:
            x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except KeyError:
            continue
        if x + w > 0 and y + h > 0 and x < screen_w and y < screen_h:
            found[wid] = (x, y, w, h)
    return found


def window_at(rect, title="Vantrel"):
    for wid, r in windows(title).items():
        if r == rect:
            return wid
    return None


def grab(x, y, w, h):
    """Raw RGB bytes of a screen rectangle."""
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8",
                           "rgb:-"],
                          capture_output=True, check=True).stdout


class Picture:
    """A screenshot of a rectangle, read pixel by pixel in screen coordinates
    as (r, g, b)."""

    _display = None

    def __init__(self, x, y, w, h):
        from Xlib import X, display
        if Picture._display is None:
            Picture._display = display.Display()
        root = Picture._display.screen().root
        self.x, self.y, self.w = x, y, w
        # ZPixmap on a 24-bit screen: 4 bytes a pixel, blue first.
        self.raw = root.get_image(x, y, w, h, X.ZPixmap, 0xffffffff).data

    def __call__(self, x, y):
        at = ((y - self.y) * self.w + (x - self.x)) * 4
        return (self.raw[at + 2], self.raw[at + 1], self.raw[at])


def screen():
    """A screenshot of the whole screen."""
    return Picture(0, 0, *screen_size())


def rgb_rows(x, y, w, h):
    """The rectangle's pixels as rows of (r, g, b)."""
    raw = grab(x, y, w, h)
    return [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]


def clipboard(env=None):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                       text=True, timeout=10, env=env)
    return r.stdout if r.returncode == 0 else ""


def toolbar_rect(region):
    """The toolbar of a region (x, y, w, h) on a 1920 x 1080 screen at scale
    1: 600 x 84, centred 12 px below the region."""
    x, y, w, h = region
    return (x + w // 2 - 300, y + h + 12, 600, 84)


# --- where the program puts its windows ---------------------------------------
# Monitors (left, top, width, height) on the screen, regions relative to their
# monitor, physical pixels; the result is a rectangle on the screen.

def scaled(length, scale):
    """A logical length in physical pixels: rounded, halves away from zero."""
    v = length * scale
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


def toolbar_placement(monitor, region, scale):
    left, top, pw, ph = monitor
    x, y, w, h = region
    tw, th = scaled(600, scale), scaled(84, scale)
    if y + h + th + 12 <= ph:
        ty = y + h + 12
    elif y - th - 12 >= 0:
        ty = y - th - 12
    else:
        ty = max(0, y + h - th - 12)
    tx = min(max(x + w // 2 - tw // 2, 0), max(pw - tw, 0))
    return (left + tx, top + ty, tw, th)


def bubble_placement(monitor, region, scale):
    side, margin = scaled(180, scale), scaled(20, scale)
    x, y, w, h = region
    return (monitor[0] + max(x, x + w - side - margin), monitor[1] + max(y, y + h - side - margin), side, side)


def border_placement(monitor, region, scale):
    b = scaled(3, scale)
    x, y, w, h = region
    return (monitor[0] + x - b, monitor[1] + y - b, w + 2 * b, h + 2 * b)


# --- the selector ------------------------------------------------------------

def crosshair_at(x, y):
    """Whether the selector draws its crosshair's vertical line through x
    (a light 1-px line over the dim shade), 40 px below the pointer."""
    row = rgb_rows(x - 6, y + 40, 13, 1)[0]
    centre = sum(row[6])
    sides = max(sum(row[0]), sum(row[12]))
    return centre - sides > 120


def wait_selector_ready(x, y, timeout_s=60.0):
    """Moves the pointer to (x, y) until the selector under it draws its
    crosshair there: its pointer handlers are then installed."""
    def ready():
        # Two positions, so every poll is a real move.
        run("xdotool", "mousemove", str(x + 1), str(y))
        run("xdotool", "mousemove", str(x), str(y))
        return wait_briefly(lambda: crosshair_at(x, y), 0.5)
    wait_until(f"the selector's crosshair at ({x}, {y})", ready, timeout_s)


def drag_region(region):
    """Drags the rectangle (x, y, w, h) on a selector once it answers;
    returns the monotonic time of the button release."""
    x, y, w, h = region
    wait_selector_ready(x, y)
    run("xdotool", "mousedown", "1")
    for i in range(1, 6):
        run("xdotool", "mousemove", str(x + w * i // 5), str(y + h * i // 5))
        time.sleep(0.05)
    run("xdotool", "mouseup", "1")
    return time.monotonic()


# --- the toolbar -------------------------------------------------------------

def label_frame(toolbar):
    return grab(toolbar[0] + 18, toolbar[1] + 30, 64, 30)


def bright(frame):
    """Whether the label was drawn at full opacity: its text is #f2f2f2 then,
    while the paused label blinks down to opacity 0.3 (text below #a0a0a0)."""
    return max(frame) >= 200


def dim(frame):
    """A frame of the blinking (paused) label: text, but not at full opacity."""
    return 60 < max(frame) < 200


def similar(a, b):
    """Whether two label pictures show the same text: behind a compositor the
    panel lets 6 % of what lies under it through, so equal text is only
    nearly equal bytes; another digit differs by far more."""
    return len(a) == len(b) and max(abs(x - y) for x, y in zip(a, b)) < 48


def shown_label(toolbar):
    """The picture the time label shows most often at full opacity over about
    a second (a screenshot may catch a repaint halfway)."""
    frames = []
    start = time.monotonic()
    while time.monotonic() - start < 1.2 or (len(frames) < 3 and time.monotonic() - start < 30):
        frame = label_frame(toolbar)
        if bright(frame):
            frames.append(frame)
        time.sleep(0.05)
    if not frames:
        fail("the time label is not drawn")
    return max(frames, key=lambda f: sum(similar(f, g) for g in frames))


def wait_label_changes(toolbar, timeout_s=60.0):
    """Waits until the time label shows another time than now: the page is
    live and its clock runs."""
    first = shown_label(toolbar)
    wait_until("the toolbar's time to change", lambda: not similar(shown_label(toolbar), first),
               timeout_s)


def label_stays(toolbar, seconds=1.0):
    """Whether the time label shows the same time now and `seconds` later."""
    first = shown_label(toolbar)
    time.sleep(seconds)
    return similar(shown_label(toolbar), first)


def wait_blinking(toolbar, timeout_s=60.0):
    """Waits until the time label blinks (the page shows the pause)."""
    wait_until("the time label to blink", lambda: dim(label_frame(toolbar)), timeout_s)


def colour_near(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


ERROR_TEXT = (0xff, 0xb4, 0xa3)
ROW_BUTTON = [(0x5a, 0x5a, 0x5a), (0x6a, 0x6a, 0x6a)]  # the text buttons, and under the pointer


def shows_error_text(toolbar):
    """Whether the toolbar shows its error row's text colour (a failed upload
    or a recording that stopped)."""
    x, y, w, h = toolbar
    return any(colour_near(p, ERROR_TEXT, 30) for row in rgb_rows(x, y + 20, w, 50) for p in row)


def row_buttons(toolbar):
    """The text buttons of the toolbar's error row, left to right, as the
    centre (x, y) of each: runs of the buttons' grey 12 px above the row's
    middle, where the padding has no text."""
    x, y, w, h = toolbar
    line_y = y + 5 + 39 - 12
    row = rgb_rows(x, line_y, w, 1)[0]
    spans, start = [], None
    for i, p in enumerate(row + [(0, 0, 0)]):
        grey = any(colour_near(p, c, 3) for c in ROW_BUTTON)
        if grey and start is None:
            start = i
        elif not grey and start is not None:
            if i - start >= 30:
                spans.append((x + (start + i) // 2, line_y + 12))
            start = None
    return spans


def click(x, y):
    run("xdotool", "mousemove", str(x), str(y))
    run("xdotool", "click", "1")


# --- message boxes -----------------------------------------------------------

def message_box():
    """The visible dialog titled "Vantrel", or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"],
                         capture_output=True, text=True).stdout
    for wid in out.split():
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"],
                              capture_output=True, text=True).stdout
        if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
            return wid
    return None


def dismiss_message_box(box):
    run("xdotool", "windowfocus", "--sync", box, "key", "Return")
    wait_until("the message box to close", lambda: message_box() is None)


# --- services ----------------------------------------------------------------

def start_share_server(share_server, data):
    """Starts the local share server on a free loopback port, its files in
    data; returns (process, base URL)."""
    server = subprocess.Popen([share_server, "--port", "0", "--data", data], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().strip()
    if not line.startswith("listening on "):
        server.kill()
        server.wait()
        fail(f"share server: {line!r}")
    return server, line[len("listening on "):]


def xdg_open_stand_in(work):
    """Makes a folder in work with an xdg-open that records what it is asked
    to open in work/opened.txt; returns the folder (to put first on PATH)."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    opened = os.path.join(work, "opened.txt")
    with open(os.path.join(folder, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    return folder


# --- files -------------------------------------------------------------------

CAMERA_ON = '{"system_audio":true,"mic":false,"mic_device":null,"camera":true,"camera_name":null}'


@contextlib.contextmanager
def prefs(text):
    """The user's prefs.json holds text inside the with block; whatever was
    there before (or nothing) is back after it."""
    data = os.path.join(os.environ.get("XDG_DATA_HOME", os.path.join(os.environ["HOME"], ".local", "share")),
                        "com.vantrel.app")
    os.makedirs(data, exist_ok=True)
    path = os.path.join(data, "prefs.json")
    old = open(path, "rb").read() if os.path.exists(path) else None
    with open(path, "w") as f:
        f.write(text)
    try:
        yield path
    finally:
        if old is None:
            os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(old)


def top_boxes(path):
    """The top-level box types of an MP4 file, in order."""
    boxes = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        boxes.append(data[at + 4:at + 8].decode("latin-1"))
        if size == 1:
            size = int.from_bytes(data[at + 8:at + 16], "big")
        if size < 8:
            break
        at += size
    return boxes


def index_first(path):
    boxes = top_boxes(path)
    return bool(boxes) and boxes[0] == "ftyp" and "moov" in boxes and "mdat" in boxes and \
        boxes.index("moov") < boxes.index("mdat")


def with_log(failure, log_text, what="program log"):
    """The failure with the last lines of a program's debug log after it
    (without the lines of served assets)."""
    lines = [l for l in (log_text or "").splitlines() if "served" not in l]
    return Failure(f"{failure}\n{what}:\n" + "\n".join(lines[-60:]))


def stop(procs):
    """Ends the given processes, newest first: SIGTERM, then SIGKILL."""
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def processes():
    """(pid, parent pid, name) of every process."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        out.append((int(entry), ppid, name))
    return out


def descendants(pid):
    """Every process that pid started, and those they started."""
    table = processes()
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for p, pp, _ in table:
            if pp == parent:
                found.append(p)
                todo.append(p)
    return found


def web_processes(pid):
    """The WebKit web processes among pid's descendants."""
    names = {p: n for p, _, n in processes()}
    return sorted(p for p in descendants(pid) if names.get(p, "").startswith("WebKitWebProces"))


def composited():
    """Whether a compositing manager runs on the display (it owns the
    screen's _NET_WM_CM_S0 selection)."""
    from Xlib import X, display
    d = display.Display()
    try:
        return d.get_selection_owner(d.intern_atom("_NET_WM_CM_S0")) != X.NONE
    finally:
        d.close()


def ask_to_close(wid):
    """Asks the window to close as a window manager does for Alt+F4 or its
    close button: a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind."""
    from Xlib import X, display
    from Xlib.protocol import event
    d = display.Display()
    try:
        window = d.create_resource_object("window", int(wid))
        protocols = d.intern_atom("WM_PROTOCOLS")
        message = event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        d.sync()
    finally:
        d.close()


def has_tray_item():
    """Whether the desktop's StatusNotifierWatcher has an item registered."""
    out = run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
              "--object-path", "/StatusNotifierWatcher", "--method",
              "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
              "RegisteredStatusNotifierItems", check=False)
    return "'" in out and "@as []" not in out


def in_desktop_env():
    return bool(os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"))
