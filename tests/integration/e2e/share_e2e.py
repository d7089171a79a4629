#!/usr/bin/python3
"""A clip from the selector to the link, end to end on the test desktop.

Run inside tests/desktop-env: share_e2e.py PROGRAM SHARE_SERVER TRAY_PROBE

Starts the local share server and the program pointed at it with
VANTREL_SERVER, drags a region, records about 3 s while a tone plays, clicks
Done and checks: the link is on the clipboard and was handed to xdg-open
(a stand-in on PATH records it); the video in ~/Videos/Vantrel has the dated
name, is index-first (ftyp, then moov before mdat) and holds h264 and aac;
the server holds the video (byte for byte), the thumbnail and the card and
the clip page plays it; history.json holds the link; the rebuilt tray menu
lists it.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at  # noqa: E402

SCREEN = (0, 0, 1920, 1080)
REGION = (400, 300, 640, 480)  # x, y, width, height on the screen
NAME = re.compile(r"^Vantrel \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.mp4$")


def main():
    if len(sys.argv) != 4:
        fail("usage: share_e2e.py PROGRAM SHARE_SERVER TRAY_PROBE")
    program, share_server, tray_probe = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    home = os.environ["HOME"]
    work = tempfile.mkdtemp(prefix="vantrel-share-e2e.")
    videos = os.path.join(home, "Videos", "Vantrel")
    before = set(os.listdir(videos)) if os.path.isdir(videos) else set()
    started = time.time()
    procs = []
    try:
        server, base = desktop.start_share_server(share_server, f"{work}/server")
        procs.append(server)
        # xdg-open stand-in: records what the program asks to open.
        bin_dir = desktop.xdg_open_stand_in(work)
        opened = f"{work}/opened.txt"

        # The tone, with a low-latency listener so the null sink renders in small steps.
        sink = run("pactl", "get-default-sink").strip()
        procs.append(subprocess.Popen(
            ["ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000", "-t", "120", "-f", "pulse", "-device", sink,
             "vantrel-e2e-tone"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        procs.append(subprocess.Popen(
            ["parec", "--latency-msec=10", f"--device={sink}.monitor"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        subprocess.run(["xsetroot", "-solid", "#336699"], capture_output=True)

        env = dict(os.environ)
        env["VANTREL_SERVER"] = base + "/"
        env["PATH"] = f"{bin_dir}:" + env.get("PATH", "/usr/bin:/bin")
        quiet = None if os.environ.get("VANTREL_DEBUG") else subprocess.DEVNULL
        app = subprocess.Popen([program], env=env, stdout=quiet, stderr=quiet)
        procs.append(app)

        wait_until("the selector", lambda: window_at(SCREEN))
        x, y, w, h = REGION
        released = desktop.drag_region(REGION)
        toolbar = desktop.toolbar_rect(REGION)
        wait_until(f"the toolbar at {toolbar}", lambda: window_at(toolbar))
        if window_at(SCREEN):
            wait_until("the selector to close", lambda: not window_at(SCREEN))
        # The page answers once its clock runs.
        desktop.wait_label_changes(toolbar)

        time.sleep(3.5)
        # Done: the fourth round button of the toolbar's row.
        desktop.click(toolbar[0] + 297, toolbar[1] + 44)

        link = wait_until("the link on the clipboard",
                          lambda: (lambda t: t if t.startswith(base + "/c/") else None)(desktop.clipboard()),
                          timeout_s=90)
        linked = time.monotonic()
        wait_until("the toolbar to close", lambda: not window_at(toolbar), timeout_s=10)
        if app.poll() is not None:
            fail(f"the program ended (exit {app.returncode})")

        # The link went to the browser.
        wait_until("xdg-open with the link",
                   lambda: os.path.exists(opened) and link in open(opened).read().split("\n"),
                   timeout_s=10)

        # The saved video.
        names = sorted(set(os.listdir(videos)) - before) if os.path.isdir(videos) else []
        if len(names) != 1 or not NAME.match(names[0]):
            fail(f"saved videos: {names}")
        video = os.path.join(videos, names[0])
        if not desktop.index_first(video):
            fail(f"top-level boxes {desktop.top_boxes(video)}")
        probe = json.loads(run("ffprobe", "-v", "error", "-show_streams", "-of", "json", video))
        codecs = sorted(s["codec_name"] for s in probe["streams"])
        if codecs != ["aac", "h264"]:
            fail(f"codecs {codecs}")
        v = next(s for s in probe["streams"] if s["codec_name"] == "h264")
        if (v["width"], v["height"]) != (w, h):
            fail(f"video size {v['width']}x{v['height']}")

        # What the server holds.
        state = json.loads(urllib.request.urlopen(base + "/_state", timeout=10).read())
        if len(state["clips"]) != 1:
            fail(f"server clips {state['clips']}")
        clip_id, clip = next(iter(state["clips"].items()))
        if link != f"{base}/c/{clip_id}" or not clip["completed"]:
            fail(f"link {link} for clip {clip_id} {clip}")
        stored = clip["stored"]
        if stored.get("video") != os.path.getsize(video) or not stored.get("thumb") or \
                not stored.get("card"):
            fail(f"stored {stored}")
        with open(video, "rb") as a, open(f"{work}/server/clips/{clip_id}/video.mp4", "rb") as b:
            if a.read() != b.read():
                fail("the server's video differs from the saved one")
        body = json.loads(clip["creation_body"])
        # At least the 3.5 s waited after the clock ran; at most the time
        # from the end of the drag to the link (a loaded machine may take
        # its time to hand the click to the page).
        if list(body) != ["duration", "height", "size", "width"] or \
                not 3.0 <= body["duration"] <= linked - released:
            fail(f"creation body {clip['creation_body']}")
        page = urllib.request.urlopen(link, timeout=10).read().decode()
        if "<video" not in page or "card.jpg" not in page:
            fail("the clip page does not play the video with the card")

        # The history and the tray menu.
        data = os.environ.get("XDG_DATA_HOME", os.path.join(home, ".local", "share"))
        with open(os.path.join(data, "com.vantrel.app", "history.json")) as f:
            history = json.load(f)
        if not history or (history[0].get("url") if isinstance(history[0], dict) else history[0][0]) != link:
            fail(f"history {history}")
        tray_env = dict(os.environ)

        def recent_ids():
            r = subprocess.run([tray_probe, "--pid", str(app.pid), "layout"], capture_output=True,
                               text=True, env=tray_env, timeout=30)
            if r.returncode != 0:
                return None
            items = json.loads(r.stdout)["items"]
            recent = next((i for i in items if i.get("id") == "tray:recent"), None)
            copy = next((i for i in items if i.get("id") == "tray:copy-last"), None)
            if recent and copy and copy.get("enabled") and \
                    [c.get("id") for c in recent.get("children", [])] == ["recent:0"]:
                return True
            return None
        wait_until("the recent clip in the tray menu", recent_ids, timeout_s=10)

        # The images were deleted after the upload.
        tmp = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vantrel")
        left = [n for n in os.listdir(tmp) if n.endswith(".jpg") and
                os.path.getmtime(os.path.join(tmp, n)) >= started] if os.path.isdir(tmp) else []
        if left:
            fail(f"images left in {tmp}: {left}")
        print(f"share end to end: ok ({link})")
    finally:
        desktop.stop(procs)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
