#!/usr/bin/env bash
# Start-up time to the tray item, resident memory and CPU time over 10 s idle.
# Last line: idle: startup_ms=<n> rss_mb=<n> cpu_ms_10s=<n>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
exec tests/desktop-env /usr/bin/python3 bench/idle/idle.py "$build/vantrel"
