#!/usr/bin/python3
"""Checks a recorded MP4: H.264 of the region's size, AAC 48 kHz stereo, a
duration within 0.2 s of the recorded time, sound and picture of one length
(they start with the first frame and stop together), the index after the
media data, and a 440 Hz tone in the sound.

usage: check_recording.py FILE.mp4 WIDTH HEIGHT RECORDED_MS [TONE_HZ]
"""
import json
import struct
import subprocess
import sys


def fail(text):
    print("check_recording: " + text, file=sys.stderr)
    sys.exit(1)


def top_level_boxes(path):
    names = []
    with open(path, "rb") as f:
        while True:
            head = f.read(8)
            if len(head) < 8:
                break
            size, name = struct.unpack(">I4s", head)
            header = 8
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0]
                header = 16
            names.append(name.decode("latin-1"))
            if size == 0:
                break
            f.seek(size - header, 1)
    return names


def tone_frequency(path):
    """The peak and the frequency of the left channel's sound, and the share
    of the audio between its first and last full cycle. Cycles are counted
    with hysteresis (so encoder noise in quiet parts is not counted); the
    frequency comes from the median cycle length, so a gap in the tone (a
    player that stalled on a loaded machine) does not bend it."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"],
        check=True, capture_output=True).stdout
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
    if len(samples) < 4800:
        fail("too little audio to analyse")
    peak = max(abs(s) for s in samples)
    threshold = peak / 4
    rises = []
    low = False
    for i, s in enumerate(samples):
        if s < -threshold:
            low = True
        elif s > threshold and low:
            rises.append(i)
            low = False
    if len(rises) < 2:
        return peak, 0.0, 0.0
    span = rises[-1] - rises[0]
    periods = sorted(b - a for a, b in zip(rises, rises[1:]))
    return peak, 48000.0 / periods[len(periods) // 2], span / len(samples)


def main():
    if len(sys.argv) not in (5, 6):
        fail(__doc__)
    path, width, height, recorded_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    tone = float(sys.argv[5]) if len(sys.argv) == 6 else 440.0
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
        check=True, capture_output=True).stdout)
    streams = probe["streams"]
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    if len(video) != 1 or video[0]["codec_name"] != "h264":
        fail("no H.264 video stream: %r" % streams)
    if (video[0]["width"], video[0]["height"]) != (width, height):
        fail("video is %dx%d" % (video[0]["width"], video[0]["height"]))
    if len(audio) != 1 or audio[0]["codec_name"] != "aac":
        fail("no AAC audio stream")
    if int(audio[0]["sample_rate"]) != 48000 or int(audio[0]["channels"]) != 2:
        fail("audio is %s Hz, %s channels" % (audio[0]["sample_rate"], audio[0]["channels"]))
    duration = float(probe["format"]["duration"])
    if abs(duration - recorded_ms / 1000.0) > 0.2:
        fail("duration %.3f s, recorded %.3f s" % (duration, recorded_ms / 1000.0))
    # Sound captured before the first frame and sent with it would make the
    # sound longer, and late against the picture by as much.
    lengths = float(video[0]["duration"]), float(audio[0]["duration"])
    if abs(lengths[0] - lengths[1]) > 0.08:
        fail("the picture lasts %.3f s, the sound %.3f s" % lengths)
    boxes = top_level_boxes(path)
    if "mdat" not in boxes or "moov" not in boxes or boxes.index("moov") < boxes.index("mdat"):
        fail("the index does not follow the media data: %r" % boxes)
    peak, freq, share = tone_frequency(path)
    if peak < 1000:
        fail("the sound is silence (peak %d)" % peak)
    if abs(freq - tone) > tone * 0.035:
        fail("the sound is not the %.0f Hz tone (%.1f Hz)" % (tone, freq))
    if share < 0.8:
        fail("the tone covers only %.0f%% of the sound" % (share * 100))
    print("ok: %dx%d %.3f s, boxes %s, tone %.1f Hz over %.0f%%, peak %d"
          % (width, height, duration, boxes, freq, share * 100, peak))


main()
