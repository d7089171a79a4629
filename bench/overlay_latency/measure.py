#!/usr/bin/python3
"""Overlay latency: key press or button release to the first changed pixel.

  measure.py VANTREL SCREEN_PROBE BARE_VIEW [ROUNDS]

Inside a test desktop with a compositing manager. Starts the program in the
tray (--autostart: no selector at start) and the floor program bare_view
side by side, and measures with screen_probe, which sends input through
XTest and reads one pixel every millisecond:
  - selector: Ctrl+Shift+5 to the selector's first frame, the first use
    (cold) and ROUNDS later uses (warm), each closed again with Esc;
  - floor: Ctrl+Shift+6 to bare_view's first frame, its first view (which
    starts its web process) and ROUNDS new views in that running process,
    one before each warm selector, so both see the same machine load; the
    same with a second bare_view on Ctrl+Shift+7 that leaves compositing
    mode on, as the program must (see src/platform/linux/gtk/webkit_compat.h);
  - toolbar: the release of a drag on the selector to the toolbar's first
    frame, ROUNDS // 2 times (the first on the program's first toolbar),
    each recording then cancelled with the toolbar's Cancel button.
Memory: the program's resident memory idle in the tray before any use (and
whether a web process runs then), the proportional set size of its web
processes while a selector and while a toolbar is shown, and what stays
resident after the uses. The last line is
  overlay_latency: selector_cold_ms= selector_warm_ms= toolbar_ms= floor_cold_ms= floor_new_view_ms= web_pss_mb=
with medians for the repeated figures.
"""
import os
import statistics
import subprocess
import sys
import time

from gi.repository import Gio

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "idle"))
from idle import registered  # noqa: E402  whether a process has put up its tray item
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
import desktop  # noqa: E402  stop(): ends processes, SIGTERM then SIGKILL

SHADE_PIXEL = (960, 600)           # under the selector's shade and the floor's
PARK = (1910, 1070)                # the pointer, away from the measured pixels
# A drag from (400, 300) to (1000, 700) records a 600 x 400 region; the
# toolbar (600 x 84) then sits 12 px below it at (400, 712). The pixel lies
# in the panel's left padding; Cancel is the first round button.
DRAG = (400, 300, 1000, 700)
TOOLBAR_PIXEL = (405, 752)
CANCEL = (400 + 117, 712 + 44)
PAUSE_S = 1.0                      # between uses, as a person would


def fail(message):
    sys.exit("overlay_latency: " + message)


class Probe:
    def __init__(self, path):
        self.path = path

    def run(self, *args):
        out = subprocess.run([self.path, *map(str, args)], capture_output=True, text=True)
        if out.returncode != 0:
            fail(f"screen_probe {' '.join(map(str, args))}: {out.stderr.strip()}")
        return out.stdout.split()

    def pixel(self, x, y):
        return self.run("pixel", x, y)[0]

    def wait(self, action, at, *options):
        """Milliseconds from the action's last event to the change at `at`."""
        ms, seen = self.run(action, at[0], at[1], *options)
        if os.environ.get("VANTREL_DEBUG"):
            print(f"overlay_latency: {action} {ms} ms, pixel {seen}", file=sys.stderr)
        return float(ms)


def children(pid, name_prefix):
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
        if ppid == pid and name.startswith(name_prefix):
            out.append(int(entry))
    return sorted(out)


def web_processes(pid):
    return children(pid, "WebKitWebProces")


def memory_kb(pid, path, key):
    try:
        with open(f"/proc/{pid}/{path}") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_mb(pid):
    return memory_kb(pid, "status", "VmRSS") / 1024.0


def pss_mb(pid):
    return memory_kb(pid, "smaps_rollup", "Pss") / 1024.0


def web_pss(pid):
    """PSS of each web process of pid, in MB, largest first."""
    return sorted((pss_mb(p) for p in web_processes(pid)), reverse=True)


def fmt(values):
    return "[" + ", ".join("%.0f" % v for v in values) + "]"


def main():
    program, probe_path, bare_view = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    probe = Probe(probe_path)
    probe.run("compositor")
    probe.run("move", *PARK)
    # The compositor paints the root grey once it runs; a shade over black
    # would change no pixel.
    deadline = time.monotonic() + 10
    while (background := probe.pixel(*SHADE_PIXEL)) == "000000":
        if time.monotonic() > deadline:
            fail("the compositor paints no background")
        time.sleep(0.05)
    time.sleep(0.5)
    if probe.pixel(*TOOLBAR_PIXEL) != background:
        fail("the desktop is not one colour")

    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    quiet = None if os.environ.get("VANTREL_DEBUG") else subprocess.DEVNULL
    floor = subprocess.Popen([bare_view], stdout=subprocess.PIPE, stderr=quiet, text=True)
    floor_ac = subprocess.Popen([bare_view, "--compositing", "--key", "7"], stdout=subprocess.PIPE,
                                stderr=quiet, text=True)
    app = subprocess.Popen([program, "--autostart"], stdout=quiet, stderr=quiet)
    try:
        for f in (floor, floor_ac):
            if f.stdout.readline().strip() != "ready":
                fail("bare_view did not start")
        start = time.monotonic()
        while not registered(conn, app.pid):
            if app.poll() is not None:
                fail("the program ended with exit code %d" % app.returncode)
            if time.monotonic() - start > 30:
                fail("no tray item within 30 s")
            time.sleep(0.01)
        time.sleep(2.0)
        idle_rss = rss_mb(app.pid)
        idle_web = len(web_processes(app.pid))

        def use(key, close_key, measure=None):
            """Opens with key, measures at the first frame, closes again."""
            ms = probe.wait(key, SHADE_PIXEL)
            if measure:
                time.sleep(0.5)
                measure()
            probe.wait(close_key, SHADE_PIXEL, "--equals", background)
            time.sleep(PAUSE_S)
            return ms

        # Each kind: its key, its closing key, the process whose web
        # processes it uses.
        kinds = {
            "floor": ("key:ctrl+shift+6", "key:ctrl+shift+6", floor.pid),
            "floor_ac": ("key:ctrl+shift+7", "key:ctrl+shift+7", floor_ac.pid),
            "selector": ("key:ctrl+shift+5", "key:Escape", app.pid),
        }
        cold = {k: use(o, c) for k, (o, c, _) in kinds.items()}
        warm = {k: [] for k in kinds}
        shown_pss = {k: [] for k in kinds}
        for i in range(rounds):
            for k, (o, c, pid) in kinds.items():
                last = i == rounds - 1
                warm[k].append(use(o, c, (lambda k=k, pid=pid: shown_pss[k].extend(web_pss(pid)))
                                   if last else None))

        toolbar, toolbar_pss = [], []
        for i in range(max(1, rounds // 2)):
            probe.wait("key:ctrl+shift+5", SHADE_PIXEL)
            time.sleep(0.5)
            toolbar.append(probe.wait("drag:%d,%d,%d,%d" % DRAG, TOOLBAR_PIXEL, "--not", background))
            time.sleep(1.0)
            if i == 0:
                toolbar_pss = web_pss(app.pid)
            probe.wait("click:%d,%d" % CANCEL, TOOLBAR_PIXEL, "--equals", background)
            time.sleep(PAUSE_S)

        time.sleep(2.0)
        after_rss = rss_mb(app.pid)
        after_web = web_pss(app.pid)
        if app.poll() is not None:
            fail("the program ended with exit code %d" % app.returncode)
    finally:
        desktop.stop((floor, floor_ac, app))

    med = statistics.median
    print("selector: first use %.0f ms; later uses %s ms" % (cold["selector"], fmt(warm["selector"])))
    print("floor:    first view %.0f ms; new views %s ms" % (cold["floor"], fmt(warm["floor"])))
    print("floor with compositing on (WebKit's default): first view %.0f ms; new views %s ms"
          % (cold["floor_ac"], fmt(warm["floor_ac"])))
    print("toolbar:  %s ms (the first is the program's first toolbar)" % fmt(toolbar))
    print("ratios:   selector later / floor new view %.2f (goal <= 1); selector first / floor first %.2f "
          "(goal <= 1.5); toolbar / floor new view %.2f (goal <= 1.5); against the floor with "
          "compositing on: %.2f, %.2f, %.2f"
          % (med(warm["selector"]) / med(warm["floor"]), cold["selector"] / cold["floor"],
             med(toolbar) / med(warm["floor"]), med(warm["selector"]) / med(warm["floor_ac"]),
             cold["selector"] / cold["floor_ac"], med(toolbar) / med(warm["floor_ac"])))
    print("memory:   idle before any use %.0f MB RSS, %d web processes; web process PSS with a selector "
          "shown %s MB, with the toolbar shown %s MB; after the uses %.0f MB RSS, web processes %s MB PSS; "
          "floor's web process with its page shown %s MB PSS, with compositing on %s MB"
          % (idle_rss, idle_web, fmt(shown_pss["selector"]), fmt(toolbar_pss), after_rss, fmt(after_web),
             fmt(shown_pss["floor"]), fmt(shown_pss["floor_ac"])))
    web = max(shown_pss["selector"] + toolbar_pss, default=0)
    print("overlay_latency: selector_cold_ms=%.0f selector_warm_ms=%.0f toolbar_ms=%.0f floor_cold_ms=%.0f "
          "floor_new_view_ms=%.0f web_pss_mb=%.0f"
          % (cold["selector"], med(warm["selector"]), med(toolbar), cold["floor"], med(warm["floor"]), web))


if __name__ == "__main__":
    main()
