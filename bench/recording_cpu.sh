#!/usr/bin/env bash
# CPU while recording a still screen: the program recording an 800 x 500
# region (from the shortcut and a drag, as a user starts it) with every
# process it started, against ffmpeg x11grab of the same region at the same
# frame rate, preset and bit rate, both at once over the same seconds, on the
# test desktop with a compositing manager (xcompmgr). Also the WebKit
# processes' share, how often the toolbar and border windows are drawn
# (bench/recording_cpu/draw_count), and the same while paused. Last line:
#   recording_cpu: program_cores= web_cores= ffmpeg_cores= ratio=
#
#   BUILD=build-xyz bench/recording_cpu.sh   (RECORD_SECONDS=20)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
SECONDS_TO_RECORD="${RECORD_SECONDS:-20}"
program="$BUILD/vantrel"
probe="$BUILD/bench/overlay_latency/screen_probe"
draws="$BUILD/bench/recording_cpu/draw_count"
for f in "$program" "$probe" "$draws"; do
    [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done

exec bench/composited /usr/bin/python3 bench/recording_cpu/measure.py "$program" "$probe" "$draws" "$SECONDS_TO_RECORD"
