#!/usr/bin/python3
"""A steady tone recorded with a pause, beside ffmpeg recording the same.

  measure.py VANTREL SHARE_SERVER TONE_TOOL MODES [BEFORE_S PAUSE_S AFTER_S]

Inside a test desktop. A steady 440 Hz tone (left) with a 30 ms beep each
second (right) plays into the default sink from a second before the
recording starts, at a latency of 20 ms (pacat), and the screen's root
window turns white at each beep as it is played (a listener on the sink's
monitor flashes it: the picture follows the sound by about 10 to 20 ms). The program records a region as a user
does (Ctrl+Shift+5, a drag), BEFORE_S (4) s, a pause of PAUSE_S (3) s,
AFTER_S (4) s more, Done; its saved clip is read back. Beside it, started
just before the recording, ffmpeg records the same region (x11grab) and the
sink's monitor (-f pulse) into one file, as the peer.

For each file: the silence at the start (the first 5 ms where the tone is
at half its level), the holes and jumps of the tone per minute (its phase
fitted in 5 ms windows; the program's one splice at the resume is left out
and counted apart), and the sync offset (audio minus video: each beep's
start against the frame where the screen turned white) at the start, the
middle and the end. MODES is "quiet", "busy" (a busy loop on every core
this runs on, tests/integration/busy.py) or "quiet,busy". Lines:
  steady_tone: MODE WHO start_ms= holes_jumps_per_min= worst_ms= splices= sync_start_ms= sync_middle_ms= sync_end_ms=
"""
import array
import json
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
from idle import wait_tray_item  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "integration"))
import desktop  # noqa: E402
from busy import busy_machine  # noqa: E402

REGION = (400, 300, 640, 480)
TOOLBAR = desktop.toolbar_rect(REGION)
PAUSE = (TOOLBAR[0] + 237, TOOLBAR[1] + 44)
DONE = (TOOLBAR[0] + 297, TOOLBAR[1] + 44)
PARK = (1910, 1070)
PREFS = '{"system_audio":true,"mic":false,"mic_device":null,"camera":false,"camera_name":null}'
TONE_LATENCY_MS = 20
DARK, WHITE = "#202020", "#ffffff"


def fail(message):
    sys.exit("steady_tone: " + message)


class Flasher:
    """Turns the root window white for 150 ms at every beep, as the sink
    plays it: a listener on the sink's monitor (parec, 5 ms) sees each
    beep start and flashes at once, so the picture follows the sound by the
    listener's latency (about 10 ms) and the X server's."""

    def __init__(self, sink):
        self.listener = subprocess.Popen(["parec", "--raw", "--latency-msec=5", "--format=s16le", "--rate=48000",
                                          "--channels=2", f"--device={sink}.monitor"], stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        quiet_frames = 0
        white_until = None
        while True:
            block = self.listener.stdout.read(960)  # 5 ms
            if not block:
                break
            right = array.array("h", block[:len(block) // 4 * 4])[1::2]
            loud = any(abs(v) > 3000 for v in right)
            if loud and quiet_frames > 9_600:
                subprocess.run(["xsetroot", "-solid", WHITE])
                white_until = time.monotonic() + 0.15
            quiet_frames = 0 if loud else quiet_frames + len(right)
            if white_until and time.monotonic() > white_until:
                subprocess.run(["xsetroot", "-solid", DARK])
                white_until = None

    def stop(self):
        self.listener.terminate()
        self.listener.wait()
        self.thread.join()
        subprocess.run(["xsetroot", "-solid", DARK])


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"ffprobe {path}: {out.stderr.strip()}")
    return {s["codec_type"]: s for s in json.loads(out.stdout)["streams"]}


def read_sound(path, tone_tool):
    """The tone tool's reading of the file's sound: start_ms, seconds,
    events [(t_ms, kind, length_ms)], beeps [t_ms], on the file's time."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "2",
                          "-ar", "48000", "-"], capture_output=True)
    if raw.returncode != 0:
        fail(f"ffmpeg {path}: {raw.stderr.decode(errors='replace').strip()}")
    out = subprocess.run([tone_tool, "read"], input=raw.stdout, capture_output=True, check=True).stdout.decode()
    fields = dict(f.split("=", 1) for f in out.split())
    audio_start = float(probe(path)["audio"].get("start_time", 0))
    events = []
    for e in filter(None, fields["events"].split(",")):
        t, kind, length = e.split(":")
        events.append((float(t) + audio_start * 1000, kind, float(length)))
    beeps = [float(b) + audio_start * 1000 for b in filter(None, fields["beeps"].split(","))]
    return float(fields["start_ms"]) + audio_start * 1000, float(fields["seconds"]), events, beeps


def flashes(path):
    """The times (ms) of the frames where the screen turned white."""
    listed = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                             "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    times = [t.strip(",") for t in listed.split() if t.strip(",")]
    luma = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", "scale=1:1,format=gray",
                           "-fps_mode", "passthrough", "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    out, was_white = [], True
    for t, y in zip(times, luma):
        white = y > 128
        if white and not was_white:
            out.append(float(t) * 1000)
        was_white = white
    return out


def sync_offsets(beeps, flash_times):
    """Audio minus video (ms) for each beep that has a flash within 400 ms."""
    pairs = []
    for b in beeps:
        near = min(flash_times, key=lambda f: abs(f - b), default=None)
        if near is not None and abs(near - b) < 400:
            pairs.append((b, b - near))
    return pairs


def figures(path, tone_tool, splice_at_ms=None):
    start_ms, seconds, events, beeps = read_sound(path, tone_tool)
    # The AAC encoder's first 20 ms may bend an abrupt start's phase, and
    # the last 100 ms may end inside a window.
    events = [e for e in events if 20 <= e[0] < seconds * 1000 - 100]
    splices = []
    if splice_at_ms is not None:
        near = [e for e in events if abs(e[0] - splice_at_ms) < 600]
        if near:
            splices = [min(near, key=lambda e: abs(e[0] - splice_at_ms))]
            events = [e for e in events if e not in splices]
    pairs = sync_offsets(beeps, flashes(path))
    sync = (pairs[0][1], min(pairs, key=lambda p: abs(p[0] - seconds * 500))[1], pairs[-1][1]) if pairs else None
    return {"start_ms": start_ms, "seconds": seconds, "events": events, "splices": splices, "sync": sync,
            "pairs": pairs}


def one_run(program, share_server, tone_tool, work, before_s, pause_s, after_s):
    videos = os.path.join(os.environ["HOME"], "Videos", "Vantrel")
    procs = []
    flasher = None
    total_s = before_s + pause_s + after_s
    tone = os.path.join(work, "tone.raw")
    with open(tone, "wb") as f:
        subprocess.run([tone_tool, "make", str(total_s + 60)], stdout=f, check=True)
    peer_path = os.path.join(work, "peer.mkv")
    try:
        server, base = desktop.start_share_server(share_server, os.path.join(work, "server"))
        procs.append(server)
        env = dict(os.environ)
        env["VANTREL_SERVER"] = base
        env["PATH"] = desktop.xdg_open_stand_in(work) + ":" + env.get("PATH", "/usr/bin:/bin")
        log = open(os.path.join(work, "program.log"), "w")
        app = subprocess.Popen([program, "--autostart"], env=env, stdout=log, stderr=log)
        procs.append(app)
        if (error := wait_tray_item(Gio.bus_get_sync(Gio.BusType.SESSION, None), app)):
            fail(error)
        subprocess.run(["xsetroot", "-solid", DARK])
        sink = subprocess.run(["pactl", "get-default-sink"], capture_output=True, text=True, check=True).stdout.strip()
        flasher = Flasher(sink)
        procs.append(subprocess.Popen(["pacat", "-p", f"--latency-msec={TONE_LATENCY_MS}",
                                       "--format=s16le", "--rate=48000", "--channels=2", f"--device={sink}", tone]))
        time.sleep(1.0)
        x, y, w, h = REGION
        peer = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-framerate", "30", "-video_size",
                                 f"{w}x{h}", "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-f", "pulse",
                                 "-fragment_size", "1920", "-i", f"{sink}.monitor", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-c:a", "pcm_s16le", peer_path], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(peer)
        before = set(os.listdir(videos)) if os.path.isdir(videos) else set()
        desktop.run("xdotool", "key", "ctrl+shift+5")
        desktop.drag_region(REGION)
        desktop.run("xdotool", "mousemove", *map(str, PARK))
        desktop.wait_until("the toolbar", lambda: desktop.window_at(TOOLBAR), timeout_s=30)
        time.sleep(before_s)
        splice = None
        if pause_s > 0:
            desktop.click(*PAUSE)
            desktop.run("xdotool", "mousemove", *map(str, PARK))
            time.sleep(pause_s)
            desktop.click(*PAUSE)
            desktop.run("xdotool", "mousemove", *map(str, PARK))
            splice = before_s * 1000
        time.sleep(after_s)
        desktop.click(*DONE)
        desktop.run("xdotool", "mousemove", *map(str, PARK))
        peer.stdin.write(b"q")
        peer.stdin.close()
        peer.wait(timeout=60)
        desktop.wait_until("the link", lambda: desktop.clipboard().startswith(base + "/c/"), timeout_s=300)
        saved = sorted(set(os.listdir(videos)) - before)
        if len(saved) != 1:
            fail(f"saved {saved}")
        clip = os.path.join(videos, saved[0])
    finally:
        if flasher:
            flasher.stop()
        desktop.stop(procs)
    return figures(clip, tone_tool, splice), figures(peer_path, tone_tool)


def line(mode, who, f):
    minutes = f["seconds"] / 60
    worst = max((e[2] for e in f["events"]), default=0)
    sync = f["sync"] or (float("nan"),) * 3
    return (f"steady_tone: {mode} {who} start_ms={f['start_ms']:.0f} holes_jumps_per_min="
            f"{len(f['events']) / minutes:.1f} worst_ms={worst:.0f} splices={len(f['splices'])} "
            f"sync_start_ms={sync[0]:.0f} sync_middle_ms={sync[1]:.0f} sync_end_ms={sync[2]:.0f}")


def main():
    program, share_server, tone_tool, modes = sys.argv[1:5]
    before_s, pause_s, after_s = (float(a) for a in (sys.argv[5:8] if len(sys.argv) >= 8 else (4, 3, 4)))
    lines = []
    with desktop.prefs(PREFS):
        for mode in modes.split(","):
            work = tempfile.mkdtemp(prefix="steady-tone-", dir=os.environ.get("TMPDIR"))
            try:
                if mode == "busy":
                    with busy_machine():
                        program_f, peer_f = one_run(program, share_server, tone_tool, work, before_s, pause_s,
                                                    after_s)
                else:
                    program_f, peer_f = one_run(program, share_server, tone_tool, work, before_s, pause_s, after_s)
            finally:
                if os.environ.get("VANTREL_DEBUG"):
                    print(f"steady_tone: {mode}: files in {work}", file=sys.stderr)
                else:
                    shutil.rmtree(work, ignore_errors=True)
            for who, f in (("program", program_f), ("ffmpeg", peer_f)):
                events = " ".join(f"{t / 1000:.2f}s:{k}:{n:.0f}ms" for t, k, n in f["events"][:12])
                print(f"{mode} {who}: {f['seconds']:.1f} s, events {events or 'none'}"
                      + (f", splice {f['splices'][0][2]:.0f} ms" if f["splices"] else ""))
                if os.environ.get("VANTREL_DEBUG"):
                    print("  sync: " + " ".join(f"{t / 1000:.1f}s:{d:.0f}" for t, d in f["pairs"]))
                lines.append(line(mode, who, f))
    for text in lines:
        print(text)


if __name__ == "__main__":
    main()
