#!/usr/bin/env bash
# A steady tone across a pause: a 440 Hz tone playing from a second before
# the start, 4 s recorded, a 3 s pause, 4 s more, Done, on a quiet and on a
# busy machine, beside ffmpeg recording the same region and the same sink's
# monitor. Prints for both the silence at the start, the tone's holes and
# jumps per minute (the program's one splice at the resume apart) and the
# sync offset at the start, the middle and the end. Last lines:
#   steady_tone: MODE WHO start_ms= holes_jumps_per_min= worst_ms= splices= sync_start_ms= sync_middle_ms= sync_end_ms=
#
#   BUILD=build-xyz bench/steady_tone.sh   (MODES=quiet,busy SECONDS_EACH="4 3 4": before, pause, after)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
program="$BUILD/vantrel"
server="$BUILD/tools/share_server/share_server"
tool="$BUILD/tests/tools/tone_tool"
for f in "$program" "$server" "$tool"; do
    [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done
read -r -a seconds <<<"${SECONDS_EACH:-4 3 4}"
exec tests/desktop-env /usr/bin/python3 bench/steady_tone/measure.py "$program" "$server" "$tool" \
    "${MODES:-quiet,busy}" "${seconds[@]}"
