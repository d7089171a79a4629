#!/usr/bin/env bash
# The tray's "Check for updates" in the running program, on the test
# desktop: a message box captioned "Vantrel" appears (a dialog without an
# owner window, kept above), the tray goes on answering while it shows, OK
# closes it, the program keeps running, and a second check shows a box again.
# The built-in feed is out of reach here, so the check reports its failure.
#
#   tray_update_check.sh VANTREL TRAY_PROBE
set -euo pipefail

VANTREL=$1
TRAY_PROBE=$2

home=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-updates.XXXXXX")
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$home/log" ] && sed 's/^/  program: /' "$home/log" >&2
    exit 1
}

# The visible dialog titled "Vantrel", if any.
message_box() {
    local w
    for w in $(xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null); do
        if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

wait_for() {  # wait_for SECONDS WHAT COMMAND...
    local tries=$(($1 * 10)) what=$2
    shift 2
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -le 0 ] && fail "timed out waiting for $what"
        sleep 0.1
    done
}

no_message_box() { ! message_box; }

"$VANTREL" --autostart >"$home/log" 2>&1 &
pid=$!
"$TRAY_PROBE" --pid "$pid" wait 20 >/dev/null || fail "no tray item"
no_message_box || fail "a message box before any check"

for round in 1 2; do
    "$TRAY_PROBE" --pid "$pid" click tray:update >/dev/null || fail "could not click Check for updates"
    wait_for 60 "the message box (round $round)" message_box
    box=$(message_box)
    xprop -id "$box" WM_TRANSIENT_FOR | grep -q "not found" || fail "the message box has an owner window"
    xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the message box is not kept above"
    # The box blocks only the worker that shows it.
    "$TRAY_PROBE" --pid "$pid" layout >/dev/null || fail "the tray stopped answering while the box shows"
    xdotool windowfocus --sync "$box" key Return
    wait_for 20 "the message box to close (round $round)" no_message_box
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the message box"
done

"$TRAY_PROBE" --pid "$pid" click quit >/dev/null || fail "could not click Quit"
code=0
wait "$pid" || code=$?
pid=
[ "$code" -eq 0 ] || fail "the program ended with exit code $code"
echo "tray update check: ok"
