#!/usr/bin/python3
"""Memory across a long working day in one process.

  measure.py VANTREL SHARE_SERVER [USES]

Inside a test desktop: the program starts in the tray (--autostart), pointed
at the local sharing server. Then USES (60) times, as a person would: the
shortcut, a drag of a 640 x 480 region, about 3 s of recording and Done,
the link on the clipboard and the toolbar gone; every third use has a
Pause (and Resume), a Restart or a Cancel in it (a cancelled use uploads
nothing). Two seconds after each use (the spare windows of the next one are
ready by then) the resident memory of the program and of its WebKit
processes (web and network) is read from /proc: RSS, and PSS, which splits
the pages they share. The idle release (minutes without a window) never
comes between uses, and the WebKit processes must stay the same ones.

Lines: one per 5 uses, then the last
  long_day: uses= program_mb_5= program_mb_60= program_ratio= web_mb_5= web_mb_60= web_ratio=
(RSS in MB; the ratios are after the last use over after the 5th).
With LONG_DAY_SMAPS=FOLDER, /proc/PID/smaps of the program and of each
WebKit process is copied there after the 5th and the last use, to see which
mappings grew.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "idle"))
from idle import wait_tray_item  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "integration"))
import desktop  # noqa: E402

REGION = (400, 300, 640, 480)
TOOLBAR = desktop.toolbar_rect(REGION)
CANCEL = (TOOLBAR[0] + 117, TOOLBAR[1] + 44)
RESTART = (TOOLBAR[0] + 177, TOOLBAR[1] + 44)
PAUSE = (TOOLBAR[0] + 237, TOOLBAR[1] + 44)
DONE = (TOOLBAR[0] + 297, TOOLBAR[1] + 44)
PARK = (1910, 1070)
RECORD_S = 3.0
SETTLE_S = 2.0
WEBKIT = ("WebKitWebProces", "WebKitNetworkP")


def fail(message):
    sys.exit("long_day: " + message)


def memory_kb(pid):
    """(RSS, PSS) of one process in kB; zeros once it is gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line and not line.startswith(" "))
        return int(fields["Rss"].split()[0]), int(fields["Pss"].split()[0])
    except (OSError, KeyError, ValueError):
        return 0, 0


def webkit_processes(pid):
    names = {p: n for p, _, n in desktop.processes()}
    return sorted(p for p in desktop.descendants(pid) if names.get(p, "").startswith(WEBKIT))


def sample(pid):
    webkit = webkit_processes(pid)
    program = memory_kb(pid)
    web = [memory_kb(p) for p in webkit]
    return {"program_rss": program[0] / 1024, "program_pss": program[1] / 1024,
            "web_rss": sum(r for r, _ in web) / 1024, "web_pss": sum(p for _, p in web) / 1024,
            "webkit": webkit}


def keep_smaps(folder, n, pid, webkit):
    os.makedirs(folder, exist_ok=True)
    names = {p: name for p, _, name in desktop.processes()}
    for p in [pid, *webkit]:
        try:
            shutil.copyfile(f"/proc/{p}/smaps", os.path.join(folder, f"{n}-{names.get(p, 'program')}-{p}.smaps"))
        except OSError:
            pass


def one_use(n, base, last_link):
    """Use n (from 1): returns the link it shared, or last_link when it was
    cancelled."""
    kind = ("plain", "pause", "plain", "restart", "plain", "cancel")[(n - 1) % 6]
    desktop.run("xdotool", "key", "ctrl+shift+5")
    desktop.drag_region(REGION)
    desktop.wait_until(f"use {n}: the toolbar", lambda: desktop.window_at(TOOLBAR), timeout_s=60)
    desktop.run("xdotool", "mousemove", *map(str, PARK))
    time.sleep(RECORD_S / 2)
    if kind == "pause":
        desktop.click(*PAUSE)
        time.sleep(0.5)
        desktop.click(*PAUSE)
    elif kind == "restart":
        desktop.click(*RESTART)
    elif kind == "cancel":
        desktop.click(*CANCEL)
        desktop.wait_until(f"use {n}: the toolbar to close", lambda: not desktop.window_at(TOOLBAR), timeout_s=60)
        return last_link
    desktop.run("xdotool", "mousemove", *map(str, PARK))
    time.sleep(RECORD_S / 2)
    desktop.click(*DONE)
    desktop.run("xdotool", "mousemove", *map(str, PARK))
    link = desktop.wait_until(f"use {n}: the link", lambda: (lambda t: t if t.startswith(base + "/c/") and t != last_link
                                                              else None)(desktop.clipboard()), timeout_s=120)
    desktop.wait_until(f"use {n}: the toolbar to close", lambda: not desktop.window_at(TOOLBAR), timeout_s=60)
    return link


def main():
    program, share_server = sys.argv[1:3]
    uses = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    if uses < 5:
        fail("at least 5 uses")
    work = tempfile.mkdtemp(prefix="long-day-", dir=os.environ.get("TMPDIR"))
    procs = []
    try:
        server, base = desktop.start_share_server(share_server, os.path.join(work, "server"))
        procs.append(server)
        env = dict(os.environ, VANTREL_SERVER=base)
        env["PATH"] = desktop.xdg_open_stand_in(work) + ":" + env.get("PATH", "/usr/bin:/bin")
        env.pop("VANTREL_RELEASE_AFTER_MS", None)
        app = subprocess.Popen([program, "--autostart"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        procs.append(app)
        if (error := wait_tray_item(Gio.bus_get_sync(Gio.BusType.SESSION, None), app)):
            fail(error)
        started = time.monotonic()
        samples = {}
        link = None
        for n in range(1, uses + 1):
            link = one_use(n, base, link)
            time.sleep(SETTLE_S)
            if app.poll() is not None:
                fail(f"the program ended with exit code {app.returncode} after use {n}")
            samples[n] = sample(app.pid)
            if n in (5, uses) and os.environ.get("LONG_DAY_SMAPS"):
                keep_smaps(os.environ["LONG_DAY_SMAPS"], n, app.pid, samples[n]["webkit"])
            s = samples[n]
            if n > 1 and s["webkit"] != samples[n - 1]["webkit"]:
                fail(f"the WebKit processes changed at use {n}: {samples[n - 1]['webkit']} -> {s['webkit']}")
            if n % 5 == 0:
                print(f"after use {n:2d} ({time.monotonic() - started:4.0f} s): program {s['program_rss']:6.1f} MB "
                      f"(PSS {s['program_pss']:6.1f}), WebKit {s['web_rss']:6.1f} MB (PSS {s['web_pss']:6.1f}) "
                      f"in {len(s['webkit'])} processes", flush=True)
    finally:
        desktop.stop(procs)
        shutil.rmtree(work, ignore_errors=True)
    first, last = samples[5], samples[uses]
    print("long_day: uses=%d program_mb_5=%.1f program_mb_%d=%.1f program_ratio=%.2f web_mb_5=%.1f web_mb_%d=%.1f "
          "web_ratio=%.2f" % (uses, first["program_rss"], uses, last["program_rss"],
                              last["program_rss"] / first["program_rss"], first["web_rss"], uses, last["web_rss"],
                              last["web_rss"] / first["web_rss"]))


if __name__ == "__main__":
    main()
