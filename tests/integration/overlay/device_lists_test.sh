#!/usr/bin/env bash
# The popup menus' device lists against the test desktop's PulseAudio:
# device_lists_test.sh DEVICE_LISTS_TOOL (inside tests/desktop-env).
set -euo pipefail
tool=$1
[ -n "${PULSE_SERVER:-}" ] || { echo "run me inside tests/desktop-env" >&2; exit 1; }

out=$("$tool")
echo "$out"
# fakemic is a source of its own; the null sink's monitor is not a microphone.
desc=$(pactl list sources | awk '/Name: fakemic$/{f=1} f&&/Description:/{sub(/^[ \t]*Description: /,""); print; exit}')
grep -qxF "$(printf 'mic\tfakemic\t%s' "$desc")" <<<"$out" || { echo "fakemic missing" >&2; exit 1; }
if grep -q '\.monitor' <<<"$out"; then echo "a monitor source is listed" >&2; exit 1; fi

# Without a sound server the list is empty, and nothing hangs.
out=$(PULSE_SERVER=unix:/nonexistent/socket "$tool")
if grep -q '^mic' <<<"$out"; then echo "microphones without a server" >&2; exit 1; fi
echo "device lists: ok"
