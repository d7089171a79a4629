#!/usr/bin/python3
"""The first seconds of a clip against the rest.

  measure.py VANTREL SCREEN_PAINTER SHARE_SERVER [CLIPS] [CLIP_SECONDS]

Inside a test desktop with a compositing manager. The screen painter
scrolls a picture over the whole screen every 1/60 s; the local sharing
server takes the uploads. The program starts in the tray (--autostart);
then CLIPS (3) times: Ctrl+Shift+5, a drag of a 1280 x 720 region, nothing
for CLIP_SECONDS (6), Done, and the link on the clipboard; a pause of 3 s
between clips, as a person would make. While a clip records the benchmark
sends nothing to the X server, so it takes none of the capture's time.

Each saved clip's video timestamps are read with ffprobe (the capture times
of its frames). For its first two seconds: the frames in each second and the
longest gap between two frames; the same for each later whole second. Also
the CPU time of the X server, the compositor, the program's threads and its
WebKit processes in the first two seconds after the drag's release and in
the seconds after them (cores), which shows what else runs while a clip
starts. The last line is
  first_seconds: first2s_min_fps= first2s_max_gap_ms= later_min_fps= later_max_gap_ms=
the fewest frames in a second and the longest gap over all clips.
"""
import collections
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "idle"))
from idle import wait_tray_item  # noqa: E402  the tray item is up
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "integration"))
import desktop  # noqa: E402

REGION = (320, 160, 1280, 720)
TOOLBAR = desktop.toolbar_rect(REGION)
DONE = (TOOLBAR[0] + 297, TOOLBAR[1] + 44)  # the fourth round button
PARK = (1910, 1070)                          # the pointer, away from the region and the toolbar
BETWEEN_S = 3.0
FIRST_S = 2                                  # the seconds that count as the first ones
WEBKIT = ("WebKitWebProces", "WebKitNetworkP")  # process names, cut at 15 characters
TICK_S = 1.0 / os.sysconf("SC_CLK_TCK")


def fail(message):
    sys.exit("first_seconds: " + message)


def cpu_s(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK_S


def x_server_pid():
    display = os.environ["DISPLAY"]
    for pid, _, name in desktop.processes():
        if name == "Xvfb":
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if display.encode() in f.read().split(b"\0"):
                        return pid
            except OSError:
                pass
    return None


def cpu_table(app_pid, xvfb_pid):
    """CPU seconds so far by what runs: {name: seconds}. The program's
    threads by their names, its WebKit processes together, the X server and
    the compositor."""
    table = collections.Counter()
    for task in glob.glob(f"/proc/{app_pid}/task/*"):
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            table["program " + name] += cpu_s(f"{task}/stat")
        except OSError:
            pass
    names = {p: n for p, _, n in desktop.processes()}
    for p in desktop.descendants(app_pid):
        try:
            table["WebKit" if names.get(p, "").startswith(WEBKIT) else names.get(p, "?")] += cpu_s(f"/proc/{p}/stat")
        except OSError:
            pass
    for p, name in names.items():
        if name == "xcompmgr":
            table["xcompmgr"] += cpu_s(f"/proc/{p}/stat")
    if xvfb_pid:
        try:
            table["X server"] += cpu_s(f"/proc/{xvfb_pid}/stat")
        except OSError:
            pass
    return table


def frame_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"ffprobe {path}: {out.stderr.strip()}")
    times = sorted(float(t) for t in out.stdout.split() if t.strip() and t != "N/A")
    if len(times) < 2:
        fail(f"{path} holds {len(times)} video frames")
    return [t - times[0] for t in times]


def figures(times):
    """(frames in each first second, longest gap there in ms, frames in
    each later whole second, longest gap there in ms)."""
    whole = int(times[-1])
    per_second = [sum(1 for t in times if k <= t < k + 1) for k in range(whole)]
    gaps = [(a, b - a) for a, b in zip(times, times[1:])]
    first_gap = max((g for a, g in gaps if a < FIRST_S), default=0) * 1000
    later_gap = max((g for a, g in gaps if FIRST_S <= a and a + g <= whole), default=0) * 1000
    return per_second[:FIRST_S], first_gap, per_second[FIRST_S:], later_gap


def cores(before, after, seconds):
    return {k: (after[k] - before.get(k, 0.0)) / seconds for k in after}


def main():
    program, painter, share_server = sys.argv[1:4]
    clips = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    clip_s = float(sys.argv[5]) if len(sys.argv) > 5 else 6.0
    if clip_s < FIRST_S + 2:
        fail(f"a clip of {clip_s} s has no later whole second")

    work = tempfile.mkdtemp(prefix="first-seconds-", dir=os.environ.get("TMPDIR"))
    videos = os.path.join(os.environ["HOME"], "Videos", "Vantrel")
    debug = os.environ.get("VANTREL_DEBUG")
    procs = []
    try:
        procs.append(subprocess.Popen([painter], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        server, base = desktop.start_share_server(share_server, os.path.join(work, "server"))
        procs.append(server)
        env = dict(os.environ)
        env["VANTREL_SERVER"] = base
        env["PATH"] = desktop.xdg_open_stand_in(work) + ":" + env.get("PATH", "/usr/bin:/bin")
        log = open(os.path.join(work, "program.log"), "w") if debug else subprocess.DEVNULL
        app = subprocess.Popen([program, "--autostart"], env=env, stdout=log, stderr=log)
        procs.append(app)
        if (error := wait_tray_item(Gio.bus_get_sync(Gio.BusType.SESSION, None), app)):
            fail(error)
        xvfb = x_server_pid()
        time.sleep(BETWEEN_S)

        results = []
        link = None
        for clip in range(1, clips + 1):
            before = set(os.listdir(videos)) if os.path.isdir(videos) else set()
            desktop.run("xdotool", "key", "ctrl+shift+5")
            desktop.drag_region(REGION)
            released = cpu_table(app.pid, xvfb)
            time.sleep(FIRST_S)
            first = cpu_table(app.pid, xvfb)
            time.sleep(clip_s - FIRST_S)
            later = cpu_table(app.pid, xvfb)
            desktop.click(*DONE)
            desktop.run("xdotool", "mousemove", *map(str, PARK))
            link = desktop.wait_until(f"the link of clip {clip}", lambda: (lambda t: t if t.startswith(
                base + "/c/") and t != link else None)(desktop.clipboard()), timeout_s=120)
            desktop.wait_until("the toolbar to close", lambda: not desktop.window_at(TOOLBAR), timeout_s=30)
            saved = sorted(set(os.listdir(videos)) - before)
            if len(saved) != 1:
                fail(f"clip {clip} saved {saved}")
            if app.poll() is not None:
                fail(f"the program ended with exit code {app.returncode}")
            results.append((figures(frame_times(os.path.join(videos, saved[0]))),
                            cores(released, first, FIRST_S), cores(first, later, clip_s - FIRST_S)))
            time.sleep(BETWEEN_S)
    finally:
        desktop.stop(procs)
        if debug:
            print(f"first_seconds: the program's log is in {work}/program.log", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"first_seconds: {clips} clips of {clip_s:.0f} s, {REGION[2]}x{REGION[3]} of a screen that changes "
          f"every 1/60 s, {os.cpu_count()} cores")
    for n, ((first_fps, first_gap, later_fps, later_gap), early, late) in enumerate(results, 1):
        print(f"clip {n}: first seconds {', '.join(map(str, first_fps))} frames, longest gap {first_gap:.0f} ms; "
              f"later {min(later_fps)}-{max(later_fps)} frames, longest gap {later_gap:.0f} ms")
        busy = sorted(set(early) | set(late), key=lambda k: -early.get(k, 0))
        print("  cores in the first seconds / later: " +
              ", ".join(f"{k} {early.get(k, 0):.2f}/{late.get(k, 0):.2f}" for k in busy
                        if max(early.get(k, 0), late.get(k, 0)) >= 0.01))
    print("first_seconds: first2s_min_fps=%d first2s_max_gap_ms=%.0f later_min_fps=%d later_max_gap_ms=%.0f" % (
        min(min(r[0][0]) for r in results), max(r[0][1] for r in results),
        min(min(r[0][2]) for r in results), max(r[0][3] for r in results)))


if __name__ == "__main__":
    main()
