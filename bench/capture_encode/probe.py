#!/usr/bin/python3
"""probe.py FILE.mp4: prints "frames=<video frames> video_s=<duration>
start_offset_ms=<n> end_offset_ms=<n>" from ffprobe: the video frame count,
the video stream's duration, and how far apart the audio and the video
streams start and end."""
import json
import subprocess
import sys

out = json.loads(subprocess.run(
    ["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "json", sys.argv[1]],
    check=True, capture_output=True).stdout)
video = next(s for s in out["streams"] if s["codec_type"] == "video")
audio = [s for s in out["streams"] if s["codec_type"] == "audio"]
v_start, v_dur = float(video.get("start_time", 0)), float(video["duration"])
line = "frames=%d video_s=%.3f" % (int(video["nb_read_packets"]), v_dur)
if audio:
    a_start, a_dur = float(audio[0].get("start_time", 0)), float(audio[0]["duration"])
    line += " start_offset_ms=%.1f end_offset_ms=%.1f" % (
        abs(a_start - v_start) * 1000, abs((a_start + a_dur) - (v_start + v_dur)) * 1000)
print(line)
