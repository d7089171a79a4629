#!/usr/bin/env bash
# A long working day in one process: 60 uses of about 3 s each (Ctrl+Shift+5,
# a drag, Pause, Restart or Cancel now and then, Done and the upload to the
# local sharing server), one after the other with no idle release between.
# The resident memory of the program and of its WebKit processes after the
# 5th use against after the 60th. Last line:
#   long_day: uses=60 program_mb_5= program_mb_60= program_ratio= web_mb_5= web_mb_60= web_ratio=
#
#   BUILD=build-xyz bench/long_day.sh   (USES=60)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
program="$BUILD/vantrel"
server="$BUILD/tools/share_server/share_server"
for f in "$program" "$server"; do
    [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done
exec tests/desktop-env /usr/bin/python3 bench/long_day/measure.py "$program" "$server" "${USES:-60}"
