#!/usr/bin/python3
"""CPU while a recording of a still screen runs: the program with every
process it started against ffmpeg recording the same region, side by side.

  measure.py VANTREL SCREEN_PROBE DRAW_COUNT [SECONDS]

Inside a test desktop with a compositing manager, on a screen where nothing
moves. Starts the program in the tray, opens the selector with Ctrl+Shift+5
and drags an 800 x 500 region (input through XTest, screen_probe). Once the
toolbar is drawn, ffmpeg starts recording the same region: x11grab at 60
frames per second, libx264 veryfast at the program's bit rate for the size,
no audio. When both have settled, the CPU time (utime + stime from /proc) of
each, the program with every process it started, is counted over the same
SECONDS (20): so both see the same machine. The WebKit processes (web and
network) are counted apart, and draw_count counts how often the toolbar and
the border window are drawn in that time. Then ffmpeg stops, Pause is
clicked and the same is counted over a few seconds while paused; Cancel ends
the recording. The last line is
  recording_cpu: program_cores= web_cores= ffmpeg_cores= ratio=
with ratio = program_cores / ffmpeg_cores.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "idle"))
from idle import wait_tray_item, cpu_ms  # noqa: E402  the tray item is up; CPU time of a process
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "integration"))
import desktop  # noqa: E402  stop(), processes(), descendants(), windows()

# A drag from (560, 200) to (1360, 700) records an 800 x 500 region; the
# toolbar (600 x 84) sits 12 px below it at (660, 712), the border window 3 px
# outside it. The toolbar pixel lies in the panel's left padding; the round
# buttons are 60 px apart from Cancel.
REGION = (560, 200, 800, 500)
DRAG = (560, 200, 1360, 700)
BORDER = (557, 197, 806, 506)
TOOLBAR = desktop.toolbar_rect(REGION)
SHADE_PIXEL = (960, 900)           # under the selector's shade, outside the region
TOOLBAR_PIXEL = (TOOLBAR[0] + 5, TOOLBAR[1] + 40)
CANCEL = (TOOLBAR[0] + 117, TOOLBAR[1] + 44)
PAUSE = (TOOLBAR[0] + 237, TOOLBAR[1] + 44)
PARK = (1910, 1070)                # the pointer, away from the region and the toolbar
SETTLE_S = 5.0                     # after the toolbar's first frame, after ffmpeg's start
PAUSED_S = 5.0
BIT_RATE = 800 * 500 * 720 // 100  # the program's rule: width x height x 7.2
WEBKIT = ("WebKitWebProces", "WebKitNetworkP")  # process names, cut at 15 characters


def fail(message):
    sys.exit("recording_cpu: " + message)


def probe(path, *args):
    out = subprocess.run([path, *map(str, args)], capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"screen_probe {' '.join(map(str, args))}: {out.stderr.strip()}")
    return out.stdout.split()


def cpu_by_process(roots):
    """{pid: (root, name, CPU ms)} of each root and every process it started."""
    names = {p: n for p, _, n in desktop.processes()}
    out = {}
    for root in roots:
        for p in [root, *desktop.descendants(root)]:
            try:
                out[p] = (root, names.get(p, ""), cpu_ms(p))
            except OSError:
                pass
    return out


def sample(roots, windows, draw_count, seconds):
    """The cores each root process used over the next seconds with every
    process it started, the WebKit processes' share of them, and the draws
    per second of each of windows ({name: X id}) in the same seconds."""
    draws = {}

    def count():
        out = subprocess.run([draw_count, str(seconds), *windows.values()], capture_output=True, text=True)
        if out.returncode != 0:
            fail(f"draw_count: {out.stderr.strip()}")
        counted = dict(line.split() for line in out.stdout.splitlines())
        for name, wid in windows.items():
            draws[name] = int(counted.get("0x%x" % int(wid, 0), 0))

    watcher = threading.Thread(target=count)
    before = cpu_by_process(roots)
    start = time.monotonic()
    watcher.start()
    time.sleep(seconds)
    after = cpu_by_process(roots)
    wall = time.monotonic() - start
    watcher.join()
    cores = {r: 0.0 for r in roots}
    web = {r: 0.0 for r in roots}
    for p, (root, name, ms) in after.items():
        used = (ms - before.get(p, (root, name, 0.0))[2]) / 1000.0 / wall
        cores[root] += used
        if name.startswith(WEBKIT):
            web[root] += used
    return cores, web, {k: v / wall for k, v in draws.items()}


def main():
    program, screen_probe, draw_count = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
    probe(screen_probe, "compositor")
    probe(screen_probe, "move", *PARK)
    deadline = time.monotonic() + 10
    while (background := probe(screen_probe, "pixel", *SHADE_PIXEL)[0]) == "000000":
        if time.monotonic() > deadline:
            fail("the compositor paints no background")
        time.sleep(0.05)
    time.sleep(0.5)

    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    quiet = None if os.environ.get("VANTREL_DEBUG") else subprocess.DEVNULL
    work = tempfile.mkdtemp(prefix="recording-cpu-", dir=os.environ.get("TMPDIR"))
    app = subprocess.Popen([program, "--autostart"], stdout=quiet, stderr=quiet)
    ffmpeg = None
    try:
        if (error := wait_tray_item(conn, app)):
            fail(error)
        time.sleep(1.0)
        probe(screen_probe, "key:ctrl+shift+5", *SHADE_PIXEL)
        time.sleep(1.0)
        probe(screen_probe, "drag:%d,%d,%d,%d" % DRAG, *TOOLBAR_PIXEL, "--not", background)
        probe(screen_probe, "move", *PARK)
        windows = {"toolbar": desktop.window_at(TOOLBAR), "border": desktop.window_at(BORDER)}
        if not all(windows.values()):
            fail(f"the recording's windows are not where they belong: {desktop.windows()}")

        x, y, w, h = REGION
        ffmpeg = subprocess.Popen(
            ["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-framerate", "60", "-video_size", f"{w}x{h}",
             "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-c:v", "libx264", "-preset", "veryfast",
             "-b:v", str(BIT_RATE), "-pix_fmt", "yuv420p", os.path.join(work, "ffmpeg.mp4")],
            stdin=subprocess.PIPE, stdout=quiet, stderr=quiet)
        time.sleep(SETTLE_S)
        if ffmpeg.poll() is not None:
            fail("ffmpeg ended with exit code %d" % ffmpeg.returncode)
        cores, web, draws = sample([app.pid, ffmpeg.pid], windows, draw_count, seconds)
        ffmpeg.communicate(b"q", timeout=30)

        probe(screen_probe, "click:%d,%d" % PAUSE, *PAUSE)
        probe(screen_probe, "move", *PARK)
        time.sleep(2.0)
        p_cores, p_web, p_draws = sample([app.pid], windows, draw_count, PAUSED_S)
        probe(screen_probe, "click:%d,%d" % CANCEL, *TOOLBAR_PIXEL, "--equals", background)
        if app.poll() is not None:
            fail("the program ended with exit code %d" % app.returncode)
    finally:
        desktop.stop([p for p in (ffmpeg, app) if p])
        shutil.rmtree(work, ignore_errors=True)

    program_cores, web_cores, ffmpeg_cores = cores[app.pid], web[app.pid], cores[ffmpeg.pid]
    print("recording: %dx%d at 60 fps, %.0f s of a still screen: the program with its processes %.3f cores, "
          "of them the WebKit processes %.3f (goal <= 0.08); draws per second: toolbar %.1f, border %.1f"
          % (w, h, seconds, program_cores, web_cores, draws["toolbar"], draws["border"]))
    print("paused:    %.0f s: the program %.3f cores, the WebKit processes %.3f; draws per second: toolbar %.1f, "
          "border %.1f" % (PAUSED_S, p_cores[app.pid], p_web[app.pid], p_draws["toolbar"], p_draws["border"]))
    print("ffmpeg:    the same region and seconds, side by side: x11grab at 60 fps, libx264 veryfast, "
          "%d bit/s, no audio: %.3f cores" % (BIT_RATE, ffmpeg_cores))
    print("recording_cpu: program_cores=%.3f web_cores=%.3f ffmpeg_cores=%.3f ratio=%.2f"
          % (program_cores, web_cores, ffmpeg_cores, program_cores / ffmpeg_cores))


if __name__ == "__main__":
    main()
