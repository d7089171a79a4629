#!/usr/bin/python3
"""The sound of a recording, against a steady tone that plays from before it.

  steady_sound.py RECORD_REGION TONE_TOOL

Inside tests/desktop-env. A steady 440 Hz tone plays into the default sink
(pacat, 20 ms) from before each recording; each case records with
the real pipeline (record_region) and reads the clip's sound back
(tone_tool read: the tone's level and phase in 5 ms windows):

  pause        2 s, a 1 s pause, 2 s more: the tone from the clip's first
               frame (within 30 ms), and no hole or jump but the one splice
               at the resume
  pause_busy   the same with a busy loop on every core
  switch       4.5 s, the system audio turned off at 1.5 s and on at 3 s: one
               hole, from the switch off to the switch on, each within 60 ms
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from busy import busy_machine  # noqa: E402

CASES = [
    ("pause", ["--seconds", "5", "--pause-at", "2", "--pause-for", "1"], False),
    ("pause_busy", ["--seconds", "5", "--pause-at", "2", "--pause-for", "1"], True),
    ("switch", ["--seconds", "4.5", "--system-audio-off", "1.5,3"], False),
]


def fail(message):
    sys.exit("steady_sound: " + message)


def sound_of(clip, tone_tool):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-map", "0:a:0", "-f", "s16le", "-ac", "2", "-ar",
                          "48000", "-"], capture_output=True, check=True).stdout
    out = subprocess.run([tone_tool, "read"], input=raw, capture_output=True, check=True).stdout.decode()
    fields = dict(f.split("=", 1) for f in out.split())
    events = []
    for e in filter(None, fields["events"].split(",")):
        t, kind, length = e.split(":")
        events.append((float(t), kind, float(length)))
    seconds = float(fields["seconds"])
    # The AAC encoder's first 20 ms may bend an abrupt start's phase, and
    # the last window may end inside the tone's last cycle.
    return float(fields["start_ms"]), [e for e in events if 20 <= e[0] < seconds * 1000 - 50]


def check(name, start_ms, events):
    if start_ms > 30:
        fail(f"{name}: the tone starts {start_ms:.0f} ms into the clip")
    if name.startswith("pause"):
        others = [e for e in events if abs(e[0] - 2000) > 150]
        if others or len(events) > 1:
            fail(f"{name}: holes and jumps {events} (one splice near 2000 ms allowed)")
    else:
        if len(events) != 1 or events[0][1] != "hole":
            fail(f"{name}: holes and jumps {events} (one hole from 1500 to 3000 ms expected)")
        t, _, length = events[0]
        if abs(t - 1500) > 60 or abs(t + length - 3000) > 60:
            fail(f"{name}: the hole is from {t:.0f} to {t + length:.0f} ms, not from 1500 to 3000")


def main():
    record_region, tone_tool = sys.argv[1:3]
    sink = subprocess.run(["pactl", "get-default-sink"], capture_output=True, text=True, check=True).stdout.strip()
    work = tempfile.mkdtemp(prefix="steady-sound-", dir=os.environ.get("TMPDIR"))
    tone = os.path.join(work, "tone.raw")
    with open(tone, "wb") as f:
        subprocess.run([tone_tool, "make", "120"], stdout=f, check=True)
    player = subprocess.Popen(["pacat", "-p", "--latency-msec=20", "--format=s16le", "--rate=48000", "--channels=2",
                               f"--device={sink}", tone])
    try:
        # A null sink that was idle renders in blocks of up to 2 s, and a new
        # monitor stream only gets the blocks rendered after it came; once
        # that block is over, the sink renders in the player's small steps,
        # as a sound card does.
        subprocess.run(["sleep", "2.5"], check=True)
        for name, args, busy in CASES:
            clip = os.path.join(work, name + ".mp4")
            command = [record_region, "--region", "100,100,320,240", "--out", clip, *args]
            if busy:
                with busy_machine():
                    done = subprocess.run(command, capture_output=True, text=True)
            else:
                done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                fail(f"{name}: record_region: {done.stderr.strip()}")
            start_ms, events = sound_of(clip, tone_tool)
            check(name, start_ms, events)
            print(f"ok: {name}: the tone from {start_ms:.0f} ms, holes and jumps {events}")
    finally:
        player.terminate()
        player.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
