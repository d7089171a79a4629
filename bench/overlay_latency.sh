#!/usr/bin/env bash
# Overlay latency and memory: from Ctrl+Shift+5 to the selector's first
# frame (the first use, later uses, the first use after the program let go
# of its spare windows) and from the release of a drag to the toolbar's
# first frame (after a quiet moment, and 3 s after the last recording
# ended with a selector shown and closed between), against the floor
# measured in the same run: a bare WebKitGTK view over the whole screen
# (bench/overlay_latency/bare_view), its first view with no web process
# running and the same window shown again. Also
# the program's memory before any use, after one use and after the release.
# On the test desktop with a compositing manager (xcompmgr); input goes
# through XTest and one pixel of the screen is read every millisecond
# (bench/overlay_latency/screen_probe). Last lines:
#   overlay_latency: selector_cold_ms= selector_warm_ms= toolbar_ms= toolbar_soon_ms= floor_cold_ms= floor_reshown_ms= web_pss_mb=
#   idle_after_use: before_mb= after_use_mb= released_mb= web_procs= first_use_ms= after_release_ms=
#
#   BUILD=build-xyz bench/overlay_latency.sh   (ROUNDS=10)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
ROUNDS="${ROUNDS:-10}"
program="$BUILD/vantrel"
probe="$BUILD/bench/overlay_latency/screen_probe"
floor="$BUILD/bench/overlay_latency/bare_view"
for f in "$program" "$probe" "$floor"; do
    [[ -x "$f" ]] || { echo "build first: $f is missing" >&2; exit 1; }
done

exec bench/composited /usr/bin/python3 bench/overlay_latency/measure.py "$program" "$probe" "$floor" "$ROUNDS"
