#!/usr/bin/env bash
# Overlay latency: from Ctrl+Shift+5 to the selector's first frame (first
# and later uses) and from the release of a drag to the toolbar's first
# frame, against the floor measured in the same run: a bare WebKitGTK view
# over the whole screen (bench/overlay_latency/bare_view, compositing mode
# off), its first view and new views in its running web process. On the
# test desktop with a compositing manager (xcompmgr); input goes through
# XTest and one pixel of the screen is read every millisecond
# (bench/overlay_latency/screen_probe). Also prints the program's memory
# idle and after the uses. Last line:
#   overlay_latency: selector_cold_ms= selector_warm_ms= toolbar_ms= floor_cold_ms= floor_new_view_ms= web_pss_mb=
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

if [[ -z "${VANTREL_BENCH_DESKTOP:-}" ]]; then
    exec env VANTREL_BENCH_DESKTOP=1 BUILD="$BUILD" ROUNDS="$ROUNDS" tests/desktop-env bash "$0"
fi

xcompmgr >/dev/null 2>&1 &
compositor=$!
trap 'kill "$compositor" 2>/dev/null || true; wait "$compositor" 2>/dev/null || true' EXIT
/usr/bin/python3 bench/overlay_latency/measure.py "$program" "$probe" "$floor" "$ROUNDS"
