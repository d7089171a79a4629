#!/usr/bin/python3
"""Recordings on unusual X servers through the real recording pipeline
(record_region), each clip checked with ffprobe and by its pixels.

  unusual_screens.py CASE RECORD_REGION ROOT_PATTERN

Cases:
  no_mit_shm       an X server without the MIT-SHM extension: the screen is
                   read with GetImage
  shm_refused      an X server in an IPC namespace of its own, which cannot
                   attach the recorder's shared memory: GetImage
  foreign_segment  the same, with another program's segment under the id
                   the recorder's segment gets: the server would attach
                   that one and write the screen into it; the recorder sees
                   it and reads with GetImage
  screen_resized   the screen changes size 40 times in a row during the
                   recording (xrandr); the region lies off the smaller size

The X servers are the test's own, showing root_pattern's blocks; the sound
comes from tests/desktop-env's server. Exit 77 where IPC namespaces cannot
be made.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import Failure, fail, run  # noqa: E402

SKIP = 77
BLOCK = 64


def block_colour(x, y):
    """root_pattern's blocks: the colour of the screen pixel (x, y)."""
    index = (x // BLOCK + 3 * (y // BLOCK)) % 8
    return (255 if index & 1 else 0, 255 if index & 2 else 0, 255 if index & 4 else 0)


class XServer:
    """Xvfb, 1920 x 1080, on a free display; under `unshare --ipc` when
    own_ipc, so it has an IPC namespace of its own."""

    def __init__(self, extra=(), own_ipc=False):
        self.proc = None
        self.display = None
        for _ in range(50):
            n = random.randrange(600, 1000)
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            cmd = (["unshare", "--ipc"] if own_ipc else []) + \
                ["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
                 *extra]
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                if subprocess.run(["xdpyinfo", "-display", f":{n}"], capture_output=True).returncode == 0:
                    self.proc, self.display = proc, f":{n}"
                    return
                time.sleep(0.05)
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        fail("could not start Xvfb")

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def run(self, *cmd):
        return run(*cmd, env=self.env())

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class Recording:
    """record_region running until stop(), with VANTREL_DEBUG on."""

    def __init__(self, x, tool, region, out, prefix=()):
        self.region = region
        self.out = out
        self.log = tempfile.TemporaryFile(mode="w+")
        env = x.env()
        env["VANTREL_DEBUG"] = "1"
        self.proc = subprocess.Popen(
            [*prefix, tool, "--region", ",".join(map(str, region)), "--until-input", "--out", out],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "recording":
            self.proc.wait()
            fail(f"record_region did not start ({line!r}):\n{self.said()}")

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def said(self):
        """The tool's and the program's own lines (no encoder chatter)."""
        return "\n".join(line for line in self.stderr().splitlines()
                         if line.startswith(("record_region", "vantrel")))

    def stop(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.close()
        out = self.proc.stdout.read()
        if self.proc.wait() != 0:
            fail(f"record_region exited {self.proc.returncode}:\n{self.said()}")
        return out


def check_clip(path, region):
    """A playable H.264 clip of the region's size whose frames show the
    blocks where the region lies on the screen."""
    x0, y0, w, h = region
    # -count_frames decodes every frame; a damaged one is said on stderr.
    probed = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
                            capture_output=True, text=True)
    if probed.returncode != 0 or probed.stderr.strip():
        fail(f"the clip does not decode cleanly: {probed.stderr[:500]}")
    probe = json.loads(probed.stdout)
    video = [s for s in probe["streams"] if s["codec_type"] == "video"]
    if len(video) != 1 or video[0]["codec_name"] != "h264" or (video[0]["width"], video[0]["height"]) != (w, h):
        fail(f"no {w}x{h} H.264 video: {probe['streams']}")
    frames = int(video[0]["nb_read_frames"])
    if frames < 5:
        fail(f"only {frames} video frames")
    # Every tenth frame, and the last one.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf",
                          f"select='not(mod(n\\,10))+eq(n\\,{frames - 1})'", "-fps_mode", "vfr",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    size = w * h * 3
    checked = 0
    for f in range(len(raw) // size):
        frame = raw[f * size:(f + 1) * size]
        for by in range(y0 // BLOCK, (y0 + h) // BLOCK):
            for bx in range(x0 // BLOCK, (x0 + w) // BLOCK):
                cx, cy = bx * BLOCK + BLOCK // 2, by * BLOCK + BLOCK // 2
                at = ((cy - y0) * w + (cx - x0)) * 3
                got, want = tuple(frame[at:at + 3]), block_colour(cx, cy)
                if any(abs(a - b) > 48 for a, b in zip(got, want)):
                    fail(f"frame {f * 10}: the block at ({cx}, {cy}) is {got}, not {want}")
        checked += 1
    if checked < 2:
        fail(f"only {checked} frames decoded")
    return frames


def falls_back(case, tool, pattern, work):
    """Records 2 s on the case's server; the clip shows the screen, read
    with GetImage for the case's reason."""
    reasons = {
        "no_mit_shm": "the X server has no shared-memory extension (MIT-SHM)",
        "shm_refused": "the X server refused the shared-memory segment",
        "foreign_segment": "the X server attached another shared-memory segment under the same id",
    }
    own_ipc = case != "no_mit_shm"
    if own_ipc and subprocess.run(["unshare", "--ipc", "true"], capture_output=True).returncode != 0:
        print(f"{case}: cannot make an IPC namespace here: skipped")
        sys.exit(SKIP)
    x = XServer(["-extension", "MIT-SHM"] if case == "no_mit_shm" else [], own_ipc)
    try:
        x.run(pattern, "blocks")
        prefix = ()
        if case == "foreign_segment":
            # A fresh IPC namespace numbers its segments from 0: the server's
            # namespace holds some of another owner, the recorder gets a
            # fresh one of its own.
            for _ in range(4):
                run("nsenter", f"--ipc=/proc/{x.proc.pid}/ns/ipc", "ipcmk", "-M", str(8 << 20))
            prefix = ("unshare", "--ipc")
        region = (128, 64, 640, 448)
        rec = Recording(x, tool, region, os.path.join(work, "clip.mp4"), prefix)
        time.sleep(2)
        rec.stop()
        frames = check_clip(rec.out, region)
        log = rec.stderr()
        if f"capture: {reasons[case]}: the screen is read with GetImage" not in log or \
                "read with GetImage" not in log:
            fail(f"no word of the GetImage fallback for {reasons[case]!r}:\n{rec.said()}")
        print(f"{case}: {frames} frames read with GetImage show the screen")
    finally:
        x.stop()


def screen_resized(tool, pattern, work):
    """40 size changes in a row while recording a region that only the
    larger size holds: the recording goes on and saves; its frames show the
    screen (the part off the smaller screen stays as the last frame showed it)."""
    x = XServer()
    try:
        x.run(pattern, "blocks")
        x.run("xrandr", "--newmode", "small", "74.48", "1280", "1336", "1472", "1664", "720", "721",
              "724", "746", "-hsync", "+vsync")
        x.run("xrandr", "--addmode", "screen", "small")
        region = (1216, 640, 640, 384)
        rec = Recording(x, tool, region, os.path.join(work, "clip.mp4"))
        time.sleep(0.5)
        pace = random.Random(40)
        for i in range(40):
            x.run("xrandr", "--output", "screen", "--mode", "small" if i % 2 == 0 else "1920x1080")
            time.sleep(pace.uniform(0.0, 0.12))
        time.sleep(1)
        rec.stop()
        log = rec.stderr()
        frames = check_clip(rec.out, region)
        lost = log.count("during a grab; that frame is skipped")
        print(f"screen_resized: survived 40 size changes, {frames} frames, {lost} read(s) refused by the change")
    finally:
        x.stop()


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    case, tool, pattern = sys.argv[1:]
    if not os.environ.get("PULSE_SERVER"):
        fail("run me inside tests/desktop-env")
    work = tempfile.mkdtemp(prefix="vantrel-unusual-screens.", dir=os.environ.get("TMPDIR"))
    try:
        if case == "screen_resized":
            screen_resized(tool, pattern, work)
        elif case in ("no_mit_shm", "shm_refused", "foreign_segment"):
            falls_back(case, tool, pattern, work)
        else:
            fail(f"no case {case!r}")
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
