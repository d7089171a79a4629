#!/usr/bin/env bash
# The first seconds of a clip against the rest: three 6 s clips in a row of
# a 1280 x 720 region on a screen that changes every 1/60 s (the first from
# a program idle in the tray, the others as later uses), each started as a
# user starts it (Ctrl+Shift+5 and a drag) and ended with Done against the
# local sharing server, on the composited test desktop. Each saved clip's
# video timestamps are read back with ffprobe: the frames in each of its
# first two seconds and the longest gap between two frames there, against
# the same in its later whole seconds. Last line:
#   first_seconds: first2s_min_fps= first2s_max_gap_ms= later_min_fps= later_max_gap_ms=
#
#   BUILD=build-xyz bench/first_seconds.sh   (CLIPS=3 CLIP_SECONDS=6)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
program="$BUILD/vantrel"
painter="$BUILD/bench/capture_encode/screen_painter"
server="$BUILD/tools/share_server/share_server"
for f in "$program" "$painter" "$server"; do
    [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done

exec bench/composited /usr/bin/python3 bench/first_seconds/measure.py "$program" "$painter" "$server" \
    "${CLIPS:-3}" "${CLIP_SECONDS:-6}"
