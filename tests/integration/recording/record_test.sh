#!/usr/bin/env bash
# Records a 640x480 region of the test desktop for about 3 s while a 440 Hz
# tone plays on the default (null) sink, and checks the MP4; then again with
# a 1 s pause in the middle, which must leave the paused time out of the
# video. Then
# the microphone alone, from the default source and from a source named by
# its id. The desktop's sine source posts its sound in large blocks, not
# as it goes as a microphone does, so the sink's monitor stands in for a
# microphone: made the default source for the first case (and restored
# afterwards), named by its id for the second, which also shows that a
# monitor id records the system audio.
# Runs inside tests/desktop-env (DISPLAY and PULSE_SERVER are set there).
#
#   record_test.sh RECORD_REGION_BINARY
set -euo pipefail

tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-record-test.XXXXXX")
tone_pid=""
listen_pid=""
default_source=""
cleanup() {
    local rc=$? p
    [ -n "$default_source" ] && pactl set-default-source "$default_source" 2>/dev/null
    for p in $tone_pid $listen_pid; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT

: "${DISPLAY:?run inside tests/desktop-env}"
: "${PULSE_SERVER:?run inside tests/desktop-env}"
sink=$(pactl get-default-sink)

# Something changing on the screen, and the tone on the default sink.
xsetroot -solid '#336699' 2>/dev/null || true
ffmpeg -v error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 60 \
    -f pulse -device "$sink" vantrel-test-tone </dev/null >/dev/null 2>&1 &
tone_pid=$!
# An idle null sink renders in blocks of up to two seconds, so a new monitor
# stream would wait that long for its first data; a low-latency listener
# makes it render in 10 ms steps, as a sound card does, once the block that
# was running ends.
parec --latency-msec=10 --device="$sink.monitor" >/dev/null 2>&1 &
listen_pid=$!
sleep 3

record() {  # record NAME ARGS...: prints recorded_ms (paused_ms in $work/NAME.paused)
    local name=$1; shift
    local line
    line=$("$tool" --region 100,100,640,480 --out "$work/$name.mp4" "$@")
    echo "$line" | sed -n 's/.*paused_ms=\([0-9]*\).*/\1/p' >"$work/$name.paused"
    echo "$line" | sed -n 's/.*recorded_ms=\([0-9]*\).*/\1/p'
}

plain_ms=$(record plain --seconds 3)
python3 "$here/check_recording.py" "$work/plain.mp4" 640 480 "$plain_ms"

# The video lasts as long as the recording ran minus the pause (the check
# of its duration against recorded_ms), and the pause really took its
# second: a video that kept the paused time would be that much longer.
# Two separate recordings are not compared: on a busy machine each one
# runs over its length by a different amount.
paused_rec_ms=$(record paused --seconds 3 --pause-at 1 --pause-for 1)
paused_ms=$(cat "$work/paused.paused")
echo "paused for $paused_ms ms"
[ "$paused_ms" -ge 1000 ] || { echo "the pause lasted only $paused_ms ms"; exit 1; }
python3 "$here/check_recording.py" "$work/paused.mp4" 640 480 "$paused_rec_ms"

monitor_ms=$(record monitor --seconds 2 --no-system-audio --mic --mic-device "$sink.monitor")
python3 "$here/check_recording.py" "$work/monitor.mp4" 640 480 "$monitor_ms"

# Last: when the default source changes back, the server may move the
# listener that keeps the sink rendering in short blocks.
default_source=$(pactl get-default-source)
pactl set-default-source "$sink.monitor"
mic_ms=$(record mic --seconds 2 --no-system-audio --mic)
pactl set-default-source "$default_source"
python3 "$here/check_recording.py" "$work/mic.mp4" 640 480 "$mic_ms"
