#!/usr/bin/python3
"""A sharing server that misbehaves (share_server --misbehave), met by the
running program on the test desktop.

  broken_server_e2e.py CASE PROGRAM SHARE_SERVER TRAY_PROBE

Cases:
  bad_reason       the clip creation answers "599 \\xff\\xfe" (no standard
                   reason, and not UTF-8): the program goes on, the toolbar
                   shows the failed upload, Keep the file keeps the clip
  stalled_upload   storage accepts the video upload and never reads it: Stop
                   uploading lets go of the connection at once (long before
                   the stall limit), nothing is linked, the video stays
                   saved, and the selector opens again

Each case has a home, a temporary folder and a sharing server of its own
(the Case of faults_e2e.py).
"""

import os
import sys
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import fail, run, wait_until, window_at  # noqa: E402
from faults_e2e import TOOLBAR, Case, run_case  # noqa: E402

CANCEL = (TOOLBAR[0] + 117, TOOLBAR[1] + 44)  # the toolbar's first round button


def connections_to(pid, port):
    """The TCP connections of process pid to the given loopback port."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    found = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                remote_port = int(fields[2].rsplit(":", 1)[1], 16)
                if remote_port == port and fields[9] in inodes:
                    found.append(fields[9])
    return found


def server_port(c):
    return int(c.base.rsplit(":", 1)[1])


def case_bad_reason(c):
    c.start_share_server("--misbehave", "bad-reason")
    c.start_program()
    c.record()
    c.done()
    wait_until("the failed upload's row", lambda: desktop.shows_error_text(TOOLBAR), timeout_s=120)
    # The failed upload's text comes back in every status poll from now on
    # (ten a second): the program goes on through a few dozen of them.
    desktop.wait_briefly(lambda: c.app.poll() is not None, 3)
    c.alive()
    retry, keep = c.row_buttons(2)
    del retry
    desktop.click(*keep)
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    c.alive()
    if len(c.saved_videos()) != 1:
        fail(f"saved videos: {c.saved_videos()}")
    uris = wait_until("the file on the clipboard", lambda: run(
        "xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list", check=False, env=c.env))
    if "file://" not in uris:
        fail(f"clipboard {uris!r}")
    print("bad_reason: the failure shown, the program alive, the file kept")


def case_stalled_upload(c):
    c.start_share_server("--misbehave", "put-unread")
    port = server_port(c)
    c.start_program()
    c.record()
    c.done()
    wait_until("the video upload to be held by storage",
               lambda: c.server_state()["puts"] == 1, timeout_s=120)
    wait_until("the program's upload connection", lambda: connections_to(c.app.pid, port))
    desktop.click(*CANCEL)
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    # The stall limit is 30 s; only the cancel can end the upload this soon.
    wait_until("the program to let go of the upload", lambda: not connections_to(c.app.pid, port),
               timeout_s=20)
    c.alive()
    if c.server_state()["completions"] != 0:
        fail("the clip was completed")
    if os.path.exists(os.path.join(c.data, "history.json")):
        fail("the clip went into the history")
    if desktop.clipboard(c.env).startswith(c.base):
        fail("a link is on the clipboard")
    if len(c.saved_videos()) != 1:
        fail(f"saved videos: {c.saved_videos()}")
    # As after any cancel: the program is idle and the selector opens.
    c.selector_opens_again()
    print("stalled_upload: stopped at once, nothing linked, the video kept, idle again")


CASES = {
    "bad_reason": case_bad_reason,
    "stalled_upload": case_stalled_upload,
}


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    case, program, share_server, tray_probe = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    run_case(Case(program, share_server, tray_probe), CASES[case])


if __name__ == "__main__":
    main()
