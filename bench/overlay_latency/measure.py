#!/usr/bin/python3
"""Overlay latency and memory: key press or button release to the first
changed pixel, and what the program keeps resident before, during and after
its uses.

  measure.py VANTREL SCREEN_PROBE BARE_VIEW [ROUNDS]

Inside a test desktop with a compositing manager. Starts the program in the
tray (--autostart: no selector at start) and two floor programs (bare_view)
side by side, and measures with screen_probe, which sends input through
XTest and reads one pixel every millisecond:
  - floor: bare_view --reshow on Ctrl+Shift+7, one window built once and
    then only hidden and shown again: its first view (which starts its web
    process) and ROUNDS re-shows; bare_view on Ctrl+Shift+6 opens a new view
    in its running web process each time (shown for reference);
  - first use, as a new user makes it: Ctrl+Shift+5 to the selector's first
    frame, Esc, Ctrl+Shift+5 again, a drag (the release to the toolbar's
    first frame), the toolbar's Cancel; ten seconds later the memory;
  - later uses: ROUNDS selectors, each closed again with Esc and each next
    to one re-show and one new view of the floor, so all see the same
    machine load; then ROUNDS // 2 toolbars (selector, drag, Cancel), each
    after the machine is quiet; then ROUNDS toolbars in a row as a person
    makes them, without waiting for quiet: each drag SOON_S after the last
    recording was cancelled, a selector shown and closed between;
  - release: the program is left alone until it has let go of its spare
    windows and its web process (VANTREL_RELEASE_AFTER_MS, RELEASE_MS here),
    then the memory; the re-show floor lets go of its view and web process
    too, and the next use of each is measured again, in turns; RELEASES
    times.
Memory is the proportional set size of the program and every process it
started (its WebKit web and network processes), from smaps_rollup. The last
two lines are
  overlay_latency: selector_cold_ms= selector_warm_ms= toolbar_ms= toolbar_soon_ms= floor_cold_ms= floor_reshown_ms= web_pss_mb=
  idle_after_use: before_mb= after_use_mb= released_mb= web_procs= first_use_ms= after_release_ms=
with medians for the repeated figures (memory and web processes after the
first release).
"""
import os
import statistics
import subprocess
import sys
import time

from gi.repository import Gio

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "idle"))
from idle import wait_tray_item, cpu_ms  # noqa: E402  the tray item is up; CPU time of a process
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
import desktop  # noqa: E402  stop(); descendants() and web_processes() of a process
from desktop import descendants, web_processes  # noqa: E402

SHADE_PIXEL = (960, 600)           # under the selector's shade and the floor's
PARK = (1910, 1070)                # the pointer, away from the measured pixels
# A drag from (400, 300) to (1000, 700) records a 600 x 400 region; the
# toolbar (600 x 84) then sits 12 px below it at (400, 712). The pixel lies
# in the panel's left padding; Cancel is the first round button.
DRAG = (400, 300, 1000, 700)
TOOLBAR_PIXEL = (405, 752)
CANCEL = (400 + 117, 712 + 44)
PAUSE_S = 1.0                      # between uses, as a person would
SOON_S = 3.0                       # from a recording's end to the next drag, in a row
QUIET_MS = 10                      # CPU time of all measured processes in QUIET_WINDOW_S
QUIET_WINDOW_S = 0.25              # that counts as the machine being quiet
SETTLE_S = 10.0                    # from the first use to its memory figure
WAIT_S = 10.0                      # then the CPU time while the spares wait
RELEASE_MS = 30000                 # the program's release time in this run
RELEASES = 5                       # uses after a release, each after one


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
            print(f"overlay_latency {time.monotonic():.3f}: {action} {ms} ms, pixel {seen}", file=sys.stderr)
        return float(ms)


def memory_kb(pid, path, key):
    try:
        with open(f"/proc/{pid}/{path}") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_mb(pid):
    return memory_kb(pid, "smaps_rollup", "Pss") / 1024.0


def total_pss_mb(pid):
    """PSS of pid and every process it started, in MB."""
    return sum(pss_mb(p) for p in [pid, *descendants(pid)])


def web_pss(pid):
    """PSS of each web process of pid, in MB, largest first."""
    return sorted((pss_mb(p) for p in web_processes(pid)), reverse=True)


def total_cpu_ms(pid):
    total = 0.0
    for p in [pid, *descendants(pid)]:
        try:
            total += cpu_ms(p)
        except OSError:
            pass
    return total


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
    debug = bool(os.environ.get("VANTREL_DEBUG"))
    quiet = None if debug else subprocess.DEVNULL
    floor_new = subprocess.Popen([bare_view, "--key", "6"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=quiet, text=True)
    floor_re = subprocess.Popen([bare_view, "--reshow", "--key", "7"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=quiet, text=True)
    app = subprocess.Popen([program, "--autostart"], stdout=quiet, stderr=quiet,
                           env=dict(os.environ, VANTREL_RELEASE_AFTER_MS=str(RELEASE_MS)))
    try:
        for f in (floor_new, floor_re):
            if f.stdout.readline().strip() != "ready":
                fail("bare_view did not start")
        if (error := wait_tray_item(conn, app)):
            fail(error)
        time.sleep(2.0)
        before_mb = total_pss_mb(app.pid)
        before_web = len(web_processes(app.pid))

        def wait_quiet():
            """Waits (5 s at most) until the program and the floors, with
            every process they started, are idle: work one of them left
            running in the background must not slow another's use."""
            def sample():
                out = {}
                for root in (app.pid, floor_new.pid, floor_re.pid):
                    for p in [root, *descendants(root)]:
                        try:
                            out[p] = cpu_ms(p)
                        except OSError:
                            pass
                return out
            end = time.monotonic() + 5
            while time.monotonic() < end:
                before = sample()
                time.sleep(QUIET_WINDOW_S)
                after = sample()
                if sum(after[p] - before.get(p, 0.0) for p in after) < QUIET_MS:
                    return

        def use(key, close_key, measure=None):
            """Opens with key, measures at the first frame, closes again."""
            wait_quiet()
            ms = probe.wait(key, SHADE_PIXEL)
            if measure:
                time.sleep(0.5)
                measure()
            probe.wait(close_key, SHADE_PIXEL, "--equals", background)
            time.sleep(PAUSE_S)
            return ms

        def recording(measure=None):
            """Drags the region, measures at the toolbar's first frame,
            cancels the recording; the drag's milliseconds and the moment
            the toolbar was gone."""
            ms = probe.wait("drag:%d,%d,%d,%d" % DRAG, TOOLBAR_PIXEL, "--not", background)
            time.sleep(1.0)
            if measure:
                measure()
            probe.wait("click:%d,%d" % CANCEL, TOOLBAR_PIXEL, "--equals", background)
            return ms, time.monotonic()

        def toolbar_use(measure=None):
            probe.wait("key:ctrl+shift+5", SHADE_PIXEL)
            time.sleep(0.5)
            wait_quiet()
            ms, _ = recording(measure)
            time.sleep(PAUSE_S)
            return ms

        def sleep_until(moment):
            time.sleep(max(0.0, moment - time.monotonic()))

        def soon_toolbars(count):
            """Recordings that follow each other as a person makes them in
            a row: a recording, cancelled; a selector shown and closed again
            a second later; the next selector, whose drag comes SOON_S after
            the last recording ended. The machine is not left quiet first."""
            probe.wait("key:ctrl+shift+5", SHADE_PIXEL)
            time.sleep(0.5)
            wait_quiet()
            _, ended = recording()
            out = []
            for _ in range(count):
                sleep_until(ended + 1.0)
                probe.wait("key:ctrl+shift+5", SHADE_PIXEL)
                time.sleep(0.5)
                probe.wait("key:Escape", SHADE_PIXEL, "--equals", background)
                sleep_until(ended + SOON_S - 0.7)
                probe.wait("key:ctrl+shift+5", SHADE_PIXEL)
                sleep_until(ended + SOON_S)
                ms, ended = recording()
                out.append(ms)
            time.sleep(PAUSE_S)
            return out

        # Each kind: its key, its closing key, the process whose web
        # processes it uses.
        kinds = {
            "reshown": ("key:ctrl+shift+7", "key:ctrl+shift+7", floor_re.pid),
            "new_view": ("key:ctrl+shift+6", "key:ctrl+shift+6", floor_new.pid),
            "selector": ("key:ctrl+shift+5", "key:Escape", app.pid),
        }
        cold = {k: use(o, c) for k, (o, c, _) in kinds.items()}
        second_selector = use(*kinds["selector"][:2])
        toolbar_pss = []
        first_toolbar = toolbar_use(lambda: toolbar_pss.extend(web_pss(app.pid)))
        time.sleep(SETTLE_S)
        after_use_mb = total_pss_mb(app.pid)
        # By now the spares are drawn and wait: they draw nothing more.
        cpu_before = total_cpu_ms(app.pid)
        time.sleep(WAIT_S)
        waiting_cpu = total_cpu_ms(app.pid) - cpu_before

        warm = {k: [] for k in kinds}
        shown_pss = {k: [] for k in kinds}
        for i in range(rounds):
            for k, (o, c, pid) in kinds.items():
                last = i == rounds - 1
                warm[k].append(use(o, c, (lambda k=k, pid=pid: shown_pss[k].extend(web_pss(pid)))
                                   if last else None))
        toolbar = [toolbar_use() for _ in range(max(1, rounds // 2))]
        soon = soon_toolbars(max(1, rounds))

        def released():
            """Waits until the program, left alone, has let go of its spares
            and web process; the seconds that took since the last close."""
            last_close = time.monotonic()
            while web_processes(app.pid):
                if time.monotonic() - last_close > RELEASE_MS / 1000.0 + 30:
                    fail("the web process still runs %.0f s after the last window closed"
                         % (time.monotonic() - last_close))
                time.sleep(0.5)
            return time.monotonic() - last_close

        floor_after_release, after_release = [], []
        for i in range(RELEASES):
            released_after_s = released()
            if i == 0:
                released_s = released_after_s
                time.sleep(3.0)
                released_mb = total_pss_mb(app.pid)
                released_web = len(web_processes(app.pid))
                cpu_before = total_cpu_ms(app.pid)
                time.sleep(WAIT_S)
                released_cpu = total_cpu_ms(app.pid) - cpu_before
            floor_re.stdin.write("release\n")
            floor_re.stdin.flush()
            if floor_re.stdout.readline().strip() != "released":
                fail("bare_view did not release its view")
            while web_processes(floor_re.pid):
                time.sleep(0.1)
            time.sleep(PAUSE_S)
            # Turn about, so that neither always comes second.
            for k in (("reshown", "selector") if i % 2 == 0 else ("selector", "reshown")):
                (floor_after_release if k == "reshown" else after_release).append(use(*kinds[k][:2]))
        if app.poll() is not None:
            fail("the program ended with exit code %d" % app.returncode)
    finally:
        desktop.stop((floor_new, floor_re, app))

    med = statistics.median
    reshown = med(warm["reshown"])
    print("selector: first use %.0f ms, then %.0f ms; later uses %s ms; first after a release %s ms"
          % (cold["selector"], second_selector, fmt(warm["selector"]), fmt(after_release)))
    print("toolbar:  first use %.0f ms; later uses %s ms; %.0f s after the last recording ended %s ms"
          % (first_toolbar, fmt(toolbar), SOON_S, fmt(soon)))
    print("floor:    first view %.0f ms, re-shown %s ms, first view after a release %s ms; "
          "new views in a running web process %.0f ms, then %s ms"
          % (cold["reshown"], fmt(warm["reshown"]), fmt(floor_after_release), cold["new_view"],
             fmt(warm["new_view"])))
    print("ratios:   later selectors / re-shown %.2f (goal <= 1.5); later toolbars / re-shown %.2f (goal <= 1.5); "
          "toolbars soon after a recording / re-shown %.2f (goal <= 1.5); "
          "first use / first view %.2f (goal <= 1.2); first uses after a release / first views after a "
          "release %.2f (goal <= 1.2)"
          % (med(warm["selector"]) / reshown, med(toolbar) / reshown, med(soon) / reshown,
             cold["selector"] / cold["reshown"], med(after_release) / med(floor_after_release)))
    print("memory:   before any use %.0f MB PSS (%d web processes); %.0f s after one use %.0f MB, then CPU %.0f ms "
          "in %.0f s while the spares wait; web process PSS with a selector shown %s MB, with the toolbar shown %s MB; "
          "released %.0f s after the last window closed: %.0f MB (goal <= %.0f), %d web processes, then CPU "
          "%.0f ms in %.0f s"
          % (before_mb, before_web, SETTLE_S, after_use_mb, waiting_cpu, WAIT_S, fmt(shown_pss["selector"]),
             fmt(toolbar_pss), released_s, released_mb, 1.15 * before_mb + 5, released_web, released_cpu,
             WAIT_S))
    web = max(shown_pss["selector"] + toolbar_pss, default=0)
    print("overlay_latency: selector_cold_ms=%.0f selector_warm_ms=%.0f toolbar_ms=%.0f toolbar_soon_ms=%.0f "
          "floor_cold_ms=%.0f floor_reshown_ms=%.0f web_pss_mb=%.0f"
          % (cold["selector"], med(warm["selector"]), med(toolbar), med(soon), cold["reshown"], reshown, web))
    print("idle_after_use: before_mb=%.0f after_use_mb=%.0f released_mb=%.0f web_procs=%d first_use_ms=%.0f "
          "after_release_ms=%.0f"
          % (before_mb, after_use_mb, released_mb, released_web, cold["selector"], med(after_release)))


if __name__ == "__main__":
    main()
