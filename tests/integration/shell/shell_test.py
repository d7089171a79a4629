#!/usr/bin/python3
"""Desktop tests of the program's shell: tray item and menu, second launch,
global shortcut, autostart entry, clipboard, quit, and the page-to-native call.

  shell_test.py CASE VANTREL SHELL_PROBE TRAY_PROBE

Runs inside tests/desktop-env (Xvfb, session bus with a StatusNotifierWatcher,
PulseAudio). Each case uses a home folder of its own and stops every process
it started.
"""
import contextlib
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

CASE, VANTREL, SHELL_PROBE, TRAY_PROBE = sys.argv[1:5]
SNI_WATCHER = os.path.join(os.path.dirname(TRAY_PROBE), "sni_watcher")
SHORTCUT_LOG = "shortcut CommandOrControl+Shift+5"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(pred, what, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


class Home:
    """A fresh home with its XDG folders; TZ fixed so clip dates are known."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="shell-", dir=os.environ.get("TMPDIR"))
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, ".config"),
            "XDG_DATA_HOME": os.path.join(self.root, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.root, ".cache"),
            "TZ": "UTC",
            "VANTREL_DEBUG": "1",
        })
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "com.vantrel.app")
        os.makedirs(self.data)

    def write_history(self, entries):
        with open(os.path.join(self.data, "history.json"), "w") as f:
            json.dump(entries, f)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    def __init__(self, home, *args, env=None):
        self.home = home
        self.env = env or home.env
        self.log_path = os.path.join(home.root, "vantrel-%d.log" % time.monotonic_ns())
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([VANTREL, *args], env=self.env, stdout=self.log_file,
                                     stderr=subprocess.STDOUT, cwd=home.root)

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, text, timeout=20.0, count=1):
        return wait_until(lambda: self.log().count(text) >= count, repr(text), timeout)

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()


def tray(*args, env=None):
    r = subprocess.run([TRAY_PROBE, *args], env=env, capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise Failure("tray_probe %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout.strip()


def tray_for(program, *args):
    return tray("--pid", str(program.proc.pid), *args, env=program.env)


def layout(program):
    return json.loads(tray_for(program, "layout"))["items"]


def summary(items):
    """(id, label, enabled, kind, checked, shortcut) for each item, in order."""
    out = []
    for item in items:
        if item.get("type") == "separator":
            out.append(("-",))
            continue
        kind = "submenu" if item.get("children_display") == "submenu" else \
            "check" if item.get("toggle_type") == "checkmark" else "item"
        out.append((item.get("id"), item.get("label"), item.get("enabled"), kind,
                    item.get("toggle_state"), item.get("shortcut")))
    return out


def expected_menu(has_history, autostart=0):
    return [
        ("record", "Record a region", True, "item", None, [["Control", "Shift", "5"]]),
        ("tray:copy-last", "Copy last link", has_history, "item", None, None),
        ("tray:recent", "Recent clips", has_history, "submenu", None, None),
        ("-",),
        ("folder", "Open recordings folder", True, "item", None, None),
        ("tray:autostart", "Start at login", True, "check", autostart, None),
        ("tray:update", "Check for updates", True, "item", None, None),
        ("-",),
        ("quit", "Quit Vantrel", True, "item", None, None),
    ]


def start(home, *args, env=None):
    program = Program(home, *args, env=env)
    wait_until(lambda: program.proc.poll() is not None or
               tray_quiet(program), "the tray item")
    check(program.proc.poll() is None, "the program ended early (exit %r):\n%s"
          % (program.proc.returncode, program.log()))
    return program


def tray_quiet(program):
    try:
        tray_for(program, "wait", "0.2")
        return True
    except Failure:
        return False


def quit_program(program):
    tray_for(program, "click", "quit")
    rc = program.wait_exit()
    check(rc == 0, "quit ended with exit code %r" % rc)


# --- cases -------------------------------------------------------------------

def case_tray_menu_empty(home):
    p = start(home, "--autostart")
    try:
        props = json.loads(tray_for(p, "props"))
        check(props["Id"] == "main", "item id %r" % props["Id"])
        check(props["ToolTip"]["title"] == "Vantrel 0.3.0", "tooltip %r" % props["ToolTip"])
        check(props["ItemIsMenu"] is False, "the menu must not open on a left click")
        check(props["IconPixmap"] == [[32, 32, 4096]], "icon %r" % props["IconPixmap"])
        items = layout(p)
        check(summary(items) == expected_menu(False), "menu %r" % summary(items))
        check(items[2]["children"] == [], "recent clips must be empty")
        # Nothing to copy: the event does nothing and the program keeps running.
        tray_for(p, "click", "tray:copy-last")
        quit_program(p)
    finally:
        p.stop()


HISTORY = [
    {"url": "https://share.example/c/%d" % i, "created": 1700000000 - 3600 * i,
     "duration": d}
    for i, d in enumerate([65.4, 59.4, 59.5, 3599.4, 3600, 0, 12.5, 1.49, 600, 7])
]


def case_tray_menu_history(home):
    home.write_history(HISTORY)
    p = start(home, "--autostart")
    try:
        items = layout(p)
        check(summary(items) == expected_menu(True), "menu %r" % summary(items))
        recent = items[2]["children"]
        check([r["id"] for r in recent] == ["recent:%d" % i for i in range(10)],
              "recent ids %r" % [r.get("id") for r in recent])
        labels = [r["label"] for r in recent]
        check(labels[0] == "1:05 clip \u00b7 Nov 14, 10:13 PM", "label %r" % labels[0])
        check(labels[1].startswith("0:59 clip"), labels[1])
        check(labels[2].startswith("1:00 clip"), labels[2])
        check(labels[3].startswith("59:59 clip"), labels[3])
        check(labels[4].startswith("60:00 clip"), labels[4])
        check(all(r["enabled"] for r in recent), "recent items must be enabled")
        for label in labels:
            check(re.fullmatch(r"\d+:\d\d clip \u00b7 [A-Z][a-z]{2} \d{1,2}, \d{1,2}:\d\d [AP]M", label),
                  "label %r" % label)
        quit_program(p)
    finally:
        p.stop()


def case_second_launch(home):
    p = start(home, "--autostart")
    try:
        for args in ([], ["--autostart"]):
            second = subprocess.run([VANTREL, *args], env=home.env, capture_output=True,
                                    text=True, timeout=30)
            check(second.returncode == 0, "second launch %r exit code %d: %s"
                  % (args, second.returncode, second.stderr))
            check("tray item" not in second.stderr, "the second launch made a tray item")
        p.wait_log("second launch received", count=2)
        check(tray("count", env=home.env) == "1", "tray items: " + tray("count", env=home.env))
        # Each hand-over opened the region selector (the first one built it).
        p.wait_log("window selector-0 built")
        quit_program(p)
    finally:
        p.stop()


def instance_socket(env):
    """The instance socket of the display, in the folder of the environment."""
    number = env["DISPLAY"].rsplit(":", 1)[1].split(".")[0]
    folder = env.get("XDG_RUNTIME_DIR") or env["XDG_CACHE_HOME"]
    return os.path.join(folder, "com.vantrel.app", "display-:%s.sock" % number)


def pending_launches(env):
    """Connections waiting in the backlog of the instance socket of this display."""
    name = instance_socket(env)
    out = subprocess.run(["ss", "-xlH"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[4] == name:
            return int(fields[2])
    return 0


def case_launch_while_ending(home):
    """A launch that waits for an answer while the instance ends without
    giving one runs as the program itself."""
    p = start(home, "--autostart")
    second = None
    try:
        os.kill(p.proc.pid, signal.SIGSTOP)  # the instance stops taking launches
        second = Program(home, "--autostart")
        wait_until(lambda: pending_launches(home.env) == 1, "the launch waiting for the instance")
        p.proc.kill()
        p.proc.wait()
        wait_until(lambda: second.proc.poll() is not None or tray_quiet(second),
                   "the second launch to take over")
        check(second.proc.poll() is None, "the second launch exited %r:\n%s"
              % (second.proc.returncode, second.log()))
        quit_program(second)
    finally:
        p.stop()
        if second is not None:
            second.stop()


def launch(env, *args):
    return subprocess.run([VANTREL, *args], env=env, capture_output=True, text=True, timeout=60)


def case_one_display_many_names(home):
    """However DISPLAY writes the display, a launch on it meets the running
    instance; without XDG_RUNTIME_DIR the socket lives in a private folder
    of the cache, also when that folder's path is too long for a socket
    address."""
    number = os.environ["DISPLAY"].rsplit(":", 1)[1].split(".")[0]
    cases = [
        # (DISPLAY of the instance, DISPLAY of the second launch, folder of the socket)
        (":" + number, ":%s.0" % number, "runtime"),
        (":%s.0" % number, ":" + number, "runtime"),
        (":" + number, "unix:" + number, "runtime"),
        (":" + number, ":%s.0" % number, "cache"),
        (":" + number, ":%s.0" % number, "long cache"),
    ]
    for first_display, second_display, folder in cases:
        what = "%s then %s, socket in the %s folder" % (first_display, second_display, folder)
        env = dict(home.env, DISPLAY=first_display)
        if folder != "runtime":
            del env["XDG_RUNTIME_DIR"]
        if folder == "long cache":
            env["XDG_CACHE_HOME"] = os.path.join(home.root, "c" * 110)
        first = start(home, "--autostart", env=env)
        try:
            socket_path = instance_socket(env)
            check(os.path.exists(socket_path), "%s: no socket at %s" % (what, socket_path))
            folder = os.path.dirname(socket_path)
            check(os.stat(folder).st_mode & 0o777 == 0o700, "%s: %s is open to others" % (what, folder))
            second = launch(dict(env, DISPLAY=second_display))
            check(second.returncode == 0, "%s: second launch exit code %d: %s"
                  % (what, second.returncode, second.stderr))
            first.wait_log("second launch received")
            check(tray("count", env=env) == "1", "%s: tray items %s" % (what, tray("count", env=env)))
            quit_program(first)
            check(not os.path.exists(socket_path), "%s: the socket outlived the program" % what)
        finally:
            first.stop()


def case_stopped_instance(home):
    """A launch gives up on an instance that does not answer (stopped):
    a message and exit code 1, and the instance, going on, does not act on
    that launch later."""
    p = start(home, "--autostart")
    try:
        os.kill(p.proc.pid, signal.SIGSTOP)
        try:
            second = launch(home.env)
        finally:
            os.kill(p.proc.pid, signal.SIGCONT)
        check(second.returncode == 1, "a launch on a stopped instance exited %d" % second.returncode)
        check("did not answer within 5 seconds" in second.stderr, "its message: %r" % second.stderr)
        p.wait_log("a second launch gave up before it was answered")
        check("second launch received" not in p.log(), "the given-up launch was acted on")
        # The instance answers the next launch as usual.
        third = launch(home.env)
        check(third.returncode == 0, "the next launch exited %d: %s" % (third.returncode, third.stderr))
        p.wait_log("window selector-0 built")
        quit_program(p)
    finally:
        p.stop()


def case_shortcut(home):
    p = start(home, "--autostart")
    xdotool = lambda *args: subprocess.run(["xdotool", *args], env=home.env, check=True)
    try:
        p.wait_log(SHORTCUT_LOG + " registered")
        check("window selector-0 built" not in p.log(), "--autostart must not open the selector")
        xdotool("key", "ctrl+shift+5")
        p.wait_log(SHORTCUT_LOG + " pressed")
        p.wait_log(SHORTCUT_LOG + " released")
        p.wait_log("window selector-0 built")

        # Let go only once the selector it opened is shown and has the
        # focus: the release still counts, and the next press opens the
        # selector again.
        def escape_closes(count):
            # The page takes keys once it has loaded: press until it closes.
            def press():
                xdotool("key", "Escape")
                end = time.monotonic() + 1.0
                while time.monotonic() < end:
                    if p.log().count("window selector-0 closed") == count:
                        return True
                    time.sleep(0.05)
                return False
            wait_until(press, "Esc to close selector %d" % count)

        xdotool("mousemove", "960", "540")
        escape_closes(1)
        xdotool("keydown", "ctrl+shift+5")
        wait_until(lambda: p.log().count("window selector-0 built") == 2, "the second selector")
        time.sleep(0.5)
        xdotool("keyup", "ctrl+shift+5")
        wait_until(lambda: p.log().count(SHORTCUT_LOG + " released") == 2,
                   "the release of the shortcut held over the selector")
        escape_closes(2)
        xdotool("key", "ctrl+shift+5")
        wait_until(lambda: p.log().count("window selector-0 built") == 3, "the third selector")
        quit_program(p)
    finally:
        p.stop()


GRABBER = r"""
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]; x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XStringToKeysym.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, x.XStringToKeysym(b"5"))
x.XGrabKey(d, code, 4 | 1, x.XDefaultRootWindow(d), 1, 1, 1)
x.XSync(d, 0)
print("held", flush=True)
time.sleep(120)
"""


def case_held_shortcut(home):
    grabber = subprocess.Popen(["/usr/bin/python3", "-c", GRABBER], env=home.env,
                               stdout=subprocess.PIPE, text=True)
    try:
        check(grabber.stdout.readline().strip() == "held", "the grabber did not start")
        p = start(home, "--autostart")
        try:
            # Start-up completed without the shortcut.
            check(SHORTCUT_LOG + " registered" not in p.log(), "the shortcut was registered")
            check(summary(layout(p)) == expected_menu(False), "menu after start-up")
            quit_program(p)
        finally:
            p.stop()
    finally:
        grabber.kill()
        grabber.wait()


def case_autostart_toggle(home):
    entry = os.path.join(home.env["XDG_CONFIG_HOME"], "autostart", "com.vantrel.app.desktop")
    p = start(home, "--autostart")
    try:
        check(not os.path.exists(entry), "entry before the switch")
        tray_for(p, "click", "tray:autostart")
        wait_until(lambda: os.path.exists(entry), "the autostart entry")
        text = open(entry).read()
        exec_line = [l for l in text.splitlines() if l.startswith("Exec=")]
        check(len(exec_line) == 1 and exec_line[0].endswith(" --autostart"), "Exec line %r" % exec_line)
        check(os.path.realpath(VANTREL) in exec_line[0], "Exec names the program: %r" % exec_line)
        wait_until(lambda: summary(layout(p)) == expected_menu(False, autostart=1), "checked item")
        tray_for(p, "click", "tray:autostart")
        wait_until(lambda: not os.path.exists(entry), "the entry removed")
        wait_until(lambda: summary(layout(p)) == expected_menu(False, autostart=0), "unchecked item")
        quit_program(p)
    finally:
        p.stop()


def clipboard(env):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True,
                       text=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


def case_copy_last(home):
    home.write_history(HISTORY[:2])
    p = start(home, "--autostart")
    try:
        tray_for(p, "click", "tray:copy-last")
        wait_until(lambda: clipboard(home.env) == HISTORY[0]["url"], "the newest link on the clipboard")
        quit_program(p)
    finally:
        p.stop()


def case_left_click(home):
    p = start(home, "--autostart")
    try:
        tray_for(p, "activate")
        p.wait_log("window selector-0 built")
        quit_program(p)
    finally:
        p.stop()


def probe(label, url, *calls, env):
    r = subprocess.run([SHELL_PROBE, label, url, *calls], env=env, capture_output=True, text=True,
                       timeout=60)
    check(r.returncode == 0, "shell_probe failed (%d): %s" % (r.returncode, r.stderr))
    lines = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{")]
    results = [l for l in lines if "call" in l]
    served = next(l["served"] for l in lines if "served" in l)
    location = next(l["location"] for l in lines if "location" in l)
    return results, served, location


def case_page_bridge(home):
    results, served, location = probe(
        "toolbar", "toolbar", "status", "no_such_command", "plugin:window|start_dragging",
        "plugin:window|close", "plugin:window|set_size", "plugin:updater|check",
        "plugin:window|internal_toggle_maximize", env=home.env)
    check(served[0] == "/toolbar.html", "first asset served %r" % served[:3])
    check(location == "vantrel://localhost/toolbar", "location %r" % location)
    by = {r["call"]: r for r in results}
    status = by["status"]
    check("ok" in status, "status failed: %r" % status)
    check(list(status["ok"].keys()) == ["state", "elapsed_ms", "max_ms", "progress", "error",
                                        "system_audio", "mic", "camera"], "status keys %r" % status)
    check(status["ok"]["state"] == "idle" and status["ok"]["max_ms"] == 600000, "status %r" % status)
    unknown = by["no_such_command"]
    check(unknown.get("error_type") == "string" and "no_such_command" in unknown["error"],
          "unknown command %r" % unknown)
    check(by["plugin:window|start_dragging"] == {"call": "plugin:window|start_dragging", "ok": None},
          "start_dragging %r" % by["plugin:window|start_dragging"])
    check(by["plugin:window|internal_toggle_maximize"].get("ok", "x") is None, "toggle maximize")
    for refused in ("plugin:window|close", "plugin:window|set_size", "plugin:updater|check"):
        r = by[refused]
        check(r.get("error_type") == "string" and "not allowed" in r["error"], "%s %r" % (refused, r))


def case_page_grant_labels(home):
    for label, allowed in (("selector-0", True), ("selector-12", True), ("camera", True),
                           ("selector", False), ("settings", False)):
        results, _, _ = probe(label, "selector?m=0", "plugin:window|scale_factor", "status",
                              env=home.env)
        by = {r["call"]: r for r in results}
        shell_call = by["plugin:window|scale_factor"]
        check(("ok" in shell_call) == allowed, "%s: %r" % (label, shell_call))
        # Page commands go to the router whatever the window.
        check("ok" in by["status"], "%s status %r" % (label, by["status"]))


def case_page_isolation(home):
    results, _, location = probe(
        "toolbar", "toolbar",
        "js:return typeof window.__VANTREL__.invoke + ' ' + Object.isFrozen(window.__VANTREL__)",
        "js:location.href = 'https://example.com/'; await new Promise(r => setTimeout(r, 1500));"
        " return location.href",
        "js:const w = window.open('https://example.com/'); return w === null",
        "js:const f = document.createElement('iframe'); f.src = 'https://example.com/';"
        " document.body.appendChild(f); await new Promise(r => setTimeout(r, 1500));"
        " try { return f.contentWindow.location.href; } catch (e) { return 'blocked'; }",
        "status", env=home.env)
    check(results[0].get("ok") == "function true", "bridge %r" % results[0])
    check(results[1].get("ok") == "vantrel://localhost/toolbar", "navigation %r" % results[1])
    check(results[2].get("ok") is True, "new window %r" % results[2])
    check(results[3].get("ok") in ("about:blank", "blocked", ""), "frame %r" % results[3])
    check("ok" in results[4], "status after the refusals %r" % results[4])
    check(location == "vantrel://localhost/toolbar", "location %r" % location)


def case_monitors_and_scale(home):
    env = home.env
    def x(*cmd):
        subprocess.run(list(cmd), env=env, check=True, capture_output=True)
    x("xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "screen")
    x("xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none")
    subprocess.run(["xrdb", "-merge"], input="Xft.dpi: 144\n", text=True, env=env, check=True)
    try:
        results, _, _ = probe("selector-0", "selector?m=0", "plugin:window|available_monitors",
                              "plugin:window|scale_factor", "js:return window.devicePixelRatio",
                              "js:return window.innerWidth", env=env)
    finally:
        subprocess.run(["xrdb", "-load", "/dev/null"], env=env)
        for name in ("left", "right"):
            subprocess.run(["xrandr", "--delmonitor", name], env=env, capture_output=True)
    monitors = results[0].get("ok")
    check(monitors == [
        {"position": {"x": 0, "y": 0}, "size": {"width": 960, "height": 1080}, "scaleFactor": 1.5},
        {"position": {"x": 960, "y": 0}, "size": {"width": 960, "height": 1080}, "scaleFactor": 1.5},
    ], "monitors %r" % monitors)
    check(results[1].get("ok") == 1.5, "scale %r" % results[1])
    # 600 logical pixels: 900 physical, laid out as 600 CSS pixels at ratio 1.5.
    check(results[2].get("ok") == 1.5, "devicePixelRatio %r" % results[2])
    check(results[3].get("ok") == 600, "innerWidth %r" % results[3])


@contextlib.contextmanager
def private_bus(home):
    """A session bus of the case's own, with no StatusNotifierWatcher on it;
    home.env points at it while the block runs."""
    busdir = os.path.join(home.root, "bus")
    os.makedirs(busdir)
    conf = os.path.join(busdir, "session.conf")
    with open(conf, "w") as f:
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd"><busconfig>'
                '<type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/>'
                '</policy></busconfig>' % busdir)
    r, w = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + conf,
                            "--print-address=%d" % w], pass_fds=(w,))
    os.close(w)
    try:
        home.env["DBUS_SESSION_BUS_ADDRESS"] = os.fdopen(r).readline().strip()
        yield
    finally:
        bus.terminate()
        bus.wait()


def case_tray_fallback(home):
    """Without a StatusNotifierWatcher the tray icon is a GtkStatusIcon."""
    with private_bus(home):
        p = Program(home, "--autostart")
        try:
            p.wait_log("tray item main shown as a status icon")
            p.wait_log(SHORTCUT_LOG + " registered")
            check(p.proc.poll() is None, "the program ended:\n" + p.log())
        finally:
            p.stop()


class Watcher:
    """tests/tools/sni_watcher on the case's bus; its lines, as they come."""

    def __init__(self, env, export_after_ms=0):
        args = ["--export-after", str(export_after_ms)] if export_after_ms else []
        self.proc = subprocess.Popen([SNI_WATCHER, *args], env=env, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.exported = None

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.split())

    def registered(self, pid, timeout=30.0):
        """Waits for the item of process pid; the seconds from the watcher's
        export (when it began to answer) to the registration."""
        end = time.monotonic() + timeout
        while True:
            try:
                words = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                raise Failure("no tray item registered with the watcher within %gs" % timeout)
            if words[0] == "exported":
                self.exported = float(words[1])
            elif words[0] == "registered" and ("-%d-" % pid) in words[2]:
                return float(words[1]) - self.exported

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.proc.wait()


def watcher_owned(env):
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                        "org.kde.StatusNotifierWatcher"], env=env, capture_output=True, text=True)
    return "true" in r.stdout


def case_tray_watcher_restarts(home):
    """The watcher (a panel) ends and comes back ten times, killed or ended,
    some of the new ones taking their name well before they export their
    object: each time the item registers with the new watcher, with its menu
    and recent clips. The program starts under such a late watcher too."""
    home.write_history(HISTORY)
    late = {0: 700, 3: 400, 6: 1500, 9: 700}
    with private_bus(home):
        watcher = Watcher(home.env, late[0])
        p = Program(home, "--autostart")
        delays = []
        try:
            delays.append(watcher.registered(p.proc.pid))
            for n in range(1, 11):
                watcher.stop(signal.SIGKILL if n % 2 else signal.SIGTERM)
                wait_until(lambda: not watcher_owned(home.env), "the watcher to go")
                watcher = Watcher(home.env, late.get(n, 0))
                delays.append(watcher.registered(p.proc.pid))
                items = layout(p)
                check(summary(items) == expected_menu(True), "restart %d: menu %r" % (n, summary(items)))
                check([r["id"] for r in items[2]["children"]] == ["recent:%d" % i for i in range(10)],
                      "restart %d: recent clips %r" % (n, items[2]["children"]))
            check("status icon" not in p.log(), "the item fell back to a status icon:\n" + p.log())
            quit_program(p)
        finally:
            p.stop()
            watcher.stop()
    print("tray_watcher_restarts: registered %s s after each watcher answered"
          % ", ".join("%.2f" % d for d in delays))


def case_tray_watcher_later(home):
    """No watcher when the program starts (a status icon), then one: the
    item moves to it, with its menu."""
    with private_bus(home):
        p = Program(home, "--autostart")
        watcher = None
        try:
            p.wait_log("tray item main shown as a status icon")
            watcher = Watcher(home.env, 300)
            delay = watcher.registered(p.proc.pid)
            check(summary(layout(p)) == expected_menu(False), "menu %r" % summary(layout(p)))
            quit_program(p)
        finally:
            p.stop()
            if watcher:
                watcher.stop()
    print("tray_watcher_later: registered %.2f s after the watcher answered" % delay)


def case_no_display(home):
    env = dict(home.env)
    env.pop("DISPLAY", None)
    r = subprocess.run([VANTREL], env=env, capture_output=True, text=True, timeout=30)
    check(r.returncode != 0, "exit code %d without a display" % r.returncode)
    check("error while building Vantrel: " in r.stderr, "stderr %r" % r.stderr)


def case_drag_region(home):
    """A left press on a data-drag-region element of the real toolbar page moves the window."""
    calls = [
        "plugin:window|outer_position",
        "js:for (let i = 0; i < 100 && !document.querySelector('[data-drag-region]'); i++)"
        " await new Promise(r => setTimeout(r, 50));"
        " const r = document.querySelector('[data-drag-region]').getBoundingClientRect();"
        " return {x: Math.round(r.left + 8), y: Math.round(r.top + r.height / 2)}",
        "js:await new Promise(r => setTimeout(r, 4000)); return 'waited'",
        "plugin:window|outer_position",
        "plugin:window|outer_size",
    ]
    err_path = os.path.join(home.root, "probe.log")
    err = open(err_path, "w")
    proc = subprocess.Popen([SHELL_PROBE, "toolbar", "toolbar", *calls], env=home.env,
                            stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        def line():
            text = proc.stdout.readline()
            check(text, "shell_probe ended early: " + open(err_path).read())
            return json.loads(text)
        before = line()["ok"]
        target = line()["ok"]
        x0, y0 = before["x"] + target["x"], before["y"] + target["y"]
        xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], env=home.env, check=True)
        xdo("mousemove", x0, y0)
        time.sleep(0.3)
        xdo("mousedown", 1)
        # Half the way before the page's call can have arrived, the rest once
        # the drag runs: the window follows the whole way from the press.
        for step in range(1, 6):
            xdo("mousemove", x0 + 20 * step, y0 + 10 * step)
            time.sleep(0.05)
        wait_until(lambda: "move drag of toolbar" in open(err_path).read(), "the move drag")
        for step in range(6, 11):
            xdo("mousemove", x0 + 20 * step, y0 + 10 * step)
            time.sleep(0.05)
        xdo("mouseup", 1)
        check(line()["ok"] == "waited", "the wait")
        after = line()["ok"]
        size = line()["ok"]
        moved = (after["x"] - before["x"], after["y"] - before["y"])
        if not (abs(moved[0] - 200) <= 4 and abs(moved[1] - 100) <= 4):
            proc.kill()
            raise Failure("moved by %r (before %r, after %r): %s"
                          % (moved, before, after, [l for l in open(err_path).read().splitlines() if "served" not in l]))
        check(size == {"width": 600, "height": 84}, "size %r" % size)
    finally:
        proc.kill()
        proc.wait()


def case_clipboard_file(home):
    video = os.path.join(home.root, "Videos", "Vantrel", "Vantrel 2026-12-15 at 10.00.00 é.mp4")
    os.makedirs(os.path.dirname(video))
    open(video, "wb").close()
    proc = subprocess.Popen([SHELL_PROBE, "--clip-file", video, "toolbar", "toolbar",
                             "js:await new Promise(r => setTimeout(r, 3000)); return 1"],
                            env=home.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        check(json.loads(proc.stdout.readline()) == {"clip_file": True}, "set_file failed")
        def read(target):
            r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                               env=home.env, capture_output=True, timeout=10)
            return r.stdout.decode() if r.returncode == 0 else None
        uri = "file://" + urllib.parse.quote(video)
        check(read("text/uri-list") == uri + "\r\n", "uri list %r" % read("text/uri-list"))
        check(read("x-special/gnome-copied-files") == "copy\n" + uri,
              "gnome list %r" % read("x-special/gnome-copied-files"))
    finally:
        proc.kill()
        proc.wait()


def case_open_items(home):
    """Folder and recent-clip items start xdg-open (here a stand-in that logs its arguments)."""
    bindir = os.path.join(home.root, "bin")
    os.makedirs(bindir)
    calls = os.path.join(home.root, "xdg-open.log")
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$#:$1\" >> '%s'\n" % calls)
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    home.env["PATH"] = bindir + ":" + home.env["PATH"]
    home.write_history([
        {"url": "https://share.example/c/new", "created": 1700000000, "duration": 3.0},
        {"url": "file:///etc/passwd", "created": 1699990000, "duration": 3.0},
        {"url": "https://share.example/c/old", "created": 1699980000, "duration": 3.0},
    ])
    logged = lambda: open(calls).read().splitlines() if os.path.exists(calls) else []
    p = start(home, "--autostart")
    try:
        tray_for(p, "click", "folder")
        folder = os.path.join(home.root, "Videos", "Vantrel")
        wait_until(lambda: logged() == ["1:" + folder], "xdg-open of the folder")
        check(os.path.isdir(folder), "the recordings folder was not created")
        for item in ("recent:1", "recent:2", "recent:0"):
            tray_for(p, "click", item)
        wait_until(lambda: len(logged()) == 3, "xdg-open of two links")
        time.sleep(0.5)
        check(logged() == ["1:" + folder, "1:https://share.example/c/old",
                           "1:https://share.example/c/new"], "xdg-open calls %r" % logged())
        quit_program(p)
    finally:
        p.stop()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if CASE not in CASES:
        sys.exit("unknown case %r; cases: %s" % (CASE, ", ".join(sorted(CASES))))
    home = Home()
    try:
        CASES[CASE](home)
    except Failure as f:
        print("FAIL %s: %s" % (CASE, f))
        sys.exit(1)
    finally:
        home.cleanup()
    print("ok %s" % CASE)


if __name__ == "__main__":
    main()
