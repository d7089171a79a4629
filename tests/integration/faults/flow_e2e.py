#!/usr/bin/python3
"""Every order of clicks on the toolbar, a start that fails, a recording that
holds no picture, the whole monitor, a page whose web process dies and the
maximum length without a page, each tried on the test desktop.

  flow_e2e.py CASE PROGRAM SHARE_SERVER TRAY_PROBE SCREEN_REFUSED

Cases:
  restart_double   Restart double-clicked (100 ms apart): one restart; the
                   recording goes on with its toolbar, one temporary file;
                   Done shares the clip recorded since the restart; the
                   selector opens afterwards
  restart_cancel   Cancel 30 ms after Restart: the new recording ends too, no
                   file stays, nothing is shared, the selector opens afterwards
  restart_double_cancel
                   with a busy loop on every core, 20 times: Restart
                   double-clicked and then Cancel (at once to 300 ms after the
                   second click): the toolbar closes, no recording is left or
                   begins after the Cancel came (no temporary file, no restart
                   that starts one after the Cancel in the program's log, and
                   the selector opens, which it does only when none is held)
  restart_done     Done 30 ms after Restart: the new recording is finished
                   (shared, or, when it was finished before its first
                   picture, a box says it held nothing); the selector opens
                   afterwards
  start_failure    the temporary folder has no room for a new file: the drag
                   ends in a message box, no toolbar; with room again the
                   next drag records and shares
  nothing_recorded the X server refuses every read of the screen (the
                   library SCREEN_REFUSED, preloaded): the toolbar says the
                   recording stopped; Save ends in a box that says it held
                   nothing; nothing is saved, uploaded or linked
  full_monitor     a drag from the monitor's first pixel to its last: the
                   clip is 1920 x 1080
  page_killed      the web process of the pages is killed while the selector
                   is open and again while recording: each page comes back,
                   the recording goes on, Done saves and shares it
  close_requested  the toolbar, the border and a selector are asked to close
                   as a window manager asks (Alt+F4): each stays, the
                   recording goes on and Done shares it
  max_length       the maximum length is 15 s (VANTREL_MAX_RECORDING_MS) and
                   the page hangs (its web process stopped): the native side
                   finishes the recording 2 s past the maximum and shares it

Each case has a home, a temporary folder and a sharing server of its own
(the Case of faults_e2e.py).
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import fail, run, wait_until, window_at  # noqa: E402
from busy import busy_machine  # noqa: E402
from faults_e2e import REGION, SCREEN, TOOLBAR, Case, codecs, enter_mount_namespace, probe, run_case  # noqa: E402

CANCEL = (TOOLBAR[0] + 117, TOOLBAR[1] + 44)
RESTART = (TOOLBAR[0] + 177, TOOLBAR[1] + 44)
DONE = (TOOLBAR[0] + 297, TOOLBAR[1] + 44)


def seconds_of(video):
    return float(probe(video)["format"]["duration"])


def one_shared_clip(c, link, sound_optional=False):
    """The one saved video of a shared link: whole, with its picture and its
    sound (which a clip of a few frames may lack: sound joins after the first
    frame, and a silent track is dropped)."""
    videos = c.saved_videos()
    wanted = [["aac", "h264"], ["h264"]] if sound_optional else [["aac", "h264"]]
    if len(videos) != 1 or codecs(videos[0]) not in wanted:
        fail(f"saved videos for {link}: {videos}")
    if len(c.server_state()["clips"]) != 1:
        fail(f"clips on the server: {c.server_state()['clips']}")
    return videos[0]


def click_then(first, second, after_s):
    """Clicks `first`, then `second` `after_s` later, in one xdotool run so
    that the gap is the one asked for."""
    run("xdotool", "mousemove", str(first[0]), str(first[1]), "click", "1", "sleep", str(after_s),
        "mousemove", str(second[0]), str(second[1]), "click", "1")


def clicks(steps):
    """Left clicks at each (point, then wait seconds), sent straight to the X
    server (XTEST) from this process: on a busy machine a tool started for
    each click would stretch the gaps."""
    from Xlib import X, display
    from Xlib.ext import xtest
    d = display.Display()
    try:
        root = d.screen().root
        for (x, y), after_s in steps:
            root.warp_pointer(x, y)
            xtest.fake_input(d, X.ButtonPress, 1)
            xtest.fake_input(d, X.ButtonRelease, 1)
            d.sync()
            time.sleep(after_s)
    finally:
        d.close()


def wait_no_temporary_recording(c):
    wait_until("no recording in the temporary folder", lambda: not c.temp_recordings())


def case_restart_double(c):
    c.start_share_server()
    c.start_program()
    c.record()
    time.sleep(1)
    run("xdotool", "mousemove", str(RESTART[0]), str(RESTART[1]), "click", "--repeat", "2", "--delay", "100", "1")
    restarted = time.monotonic()
    # One recording goes on, with its toolbar and its clock, and no error.
    wait_until("one temporary recording", lambda: len(c.temp_recordings()) == 1)
    desktop.wait_label_changes(TOOLBAR)
    if not window_at(TOOLBAR) or desktop.shows_error_text(TOOLBAR):
        fail("the toolbar after the double click")
    if len(c.temp_recordings()) != 1:
        fail(f"temporary recordings: {c.temp_recordings()}")
    time.sleep(1)
    done = time.monotonic()
    desktop.click(*DONE)
    link = c.wait_link()
    seconds = seconds_of(one_shared_clip(c, link))
    # The clip starts at the restart, not at the first start.
    if seconds > done - restarted + 1.0:
        fail(f"the clip lasts {seconds:.1f} s, {done - restarted:.1f} s after the restart")
    c.selector_opens_again()
    print(f"restart_double: one restart, {seconds:.1f} s shared as {link}")


def case_restart_cancel(c):
    c.start_share_server()
    c.start_program()
    c.record()
    click_then(RESTART, CANCEL, 0.03)
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    # A recording held without its toolbar would keep its file.
    wait_no_temporary_recording(c)
    c.selector_opens_again()
    if c.saved_videos() or c.server_state()["clips"]:
        fail("something was saved or shared")
    if c.temp_recordings():
        fail(f"a recording came back: {c.temp_recordings()}")
    print("restart_cancel: nothing held, nothing kept")


def case_restart_double_cancel(c):
    c.start_share_server()
    c.start_program()
    gaps = (0, 0.03, 0.1, 0.3)
    with busy_machine() as loops:
        for n in range(20):
            c.record()
            seen = len(c.log())
            gap = gaps[n % len(gaps)]
            clicks([(RESTART, 0.1), (RESTART, gap), (CANCEL, 0)])
            try_n = f"try {n + 1} ({gap * 1000:.0f} ms)"
            wait_until(f"{try_n}: the toolbar to close", lambda: not window_at(TOOLBAR))
            # The toolbar closes once the Cancel has ended the recording.
            if c.temp_recordings():
                fail(f"{try_n}: a recording after the Cancel: {c.temp_recordings()}")
            # A restart that went on after the Cancel had come.
            said = c.log()[seen:]
            asked = said.find("cancel asked")
            if asked < 0 or "restart: starting the recording again" in said[asked:]:
                fail(f"{try_n}: a restart began a recording after the Cancel:\n{said}")
            # Nor does one show up later, or keep the selector from opening.
            if desktop.wait_briefly(c.temp_recordings, 2.0):
                fail(f"{try_n}: a recording after the Cancel: {c.temp_recordings()}")
            c.open_selector()
            wait_until(f"{try_n}: the selector after the Cancel", lambda: window_at(SCREEN))
    c.alive()
    if c.saved_videos() or c.server_state()["clips"]:
        fail("something was saved or shared")
    print(f"restart_double_cancel: 20 tries with {loops} busy loops, no recording after a Cancel")


def case_restart_done(c):
    c.start_share_server()
    c.start_program()
    c.record()
    click_then(RESTART, DONE, 0.03)
    shared = lambda: desktop.clipboard(c.env).startswith(c.base + "/c/")  # noqa: E731
    wait_until("the clip shared or a message box", lambda: shared() or desktop.message_box(), timeout_s=120)
    if shared():
        link = c.wait_link()
        one_shared_clip(c, link, sound_optional=True)
        outcome = f"shared as {link}"
    else:
        c.message("The recording held nothing")
        wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
        if c.saved_videos() or c.server_state()["clips"]:
            fail("an empty recording was saved or shared")
        outcome = "finished before its first picture"
    wait_no_temporary_recording(c)
    c.selector_opens_again()
    print(f"restart_done: the new recording {outcome}")


def case_start_failure(c):
    # Room for the temporary folder and nothing else.
    c.mount_tmpfs(c.tmp, "size=16m", "nr_inodes=2")
    os.mkdir(os.path.join(c.tmp, "vantrel"), 0o700)
    c.start_share_server()
    c.start_program()
    wait_until("the selector", lambda: window_at(SCREEN))
    desktop.drag_region(REGION)
    c.message("The recording could not be started.", "No space left on device")
    wait_until("the selectors to close", lambda: not window_at(SCREEN))
    if window_at(TOOLBAR):
        fail("a toolbar opened")
    c.alive()
    run("mount", "-o", "remount,nr_inodes=1000", c.tmp)
    c.open_selector()
    link = c.share_clip()
    one_shared_clip(c, link)
    print(f"start_failure: told in a box; then {link}")


def case_nothing_recorded(c, screen_refused):
    c.env["LD_PRELOAD"] = screen_refused
    c.start_share_server()
    c.start_program()
    wait_until("the selector", lambda: window_at(SCREEN))
    desktop.drag_region(REGION)
    wait_until("the toolbar to say the recording stopped", lambda: desktop.shows_error_text(TOOLBAR))
    save, discard = c.row_buttons(2)
    del discard
    desktop.click(*save)
    c.message("The recording held nothing", "could not read the screen")
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    c.alive()
    if c.saved_videos() or c.server_state()["clips"] or c.server_state()["creations"]:
        fail("the empty recording was saved or uploaded")
    if desktop.clipboard(c.env).startswith(c.base):
        fail("a link is on the clipboard")
    wait_no_temporary_recording(c)
    c.selector_opens_again()
    print("nothing_recorded: told in a box, nothing saved or shared")


def case_full_monitor(c):
    c.start_share_server()
    c.start_program()
    wait_until("the selector", lambda: window_at(SCREEN))
    desktop.wait_selector_ready(960, 540)
    run("xdotool", "mousemove", "0", "0", "mousedown", "1")
    for i in range(1, 6):
        run("xdotool", "mousemove", str(1919 * i // 5), str(1079 * i // 5))
        time.sleep(0.05)
    run("xdotool", "mouseup", "1")
    # The region fills the monitor's height: the toolbar lies over its lower edge.
    toolbar = (960 - 300, 1080 - 84 - 12, 600, 84)
    wait_until("the toolbar", lambda: window_at(toolbar))
    desktop.wait_label_changes(toolbar)
    desktop.click(toolbar[0] + 297, toolbar[1] + 44)
    link = c.link_on_clipboard()
    video = one_shared_clip(c, link)
    size = [(s["width"], s["height"]) for s in probe(video)["streams"] if s["codec_type"] == "video"]
    if size != [(1920, 1080)]:
        fail(f"the clip is {size}")
    print(f"full_monitor: 1920 x 1080 shared as {link}")


def kill_pages(c):
    """Kills the program's web processes (as the OOM killer would) and
    returns their ids."""
    killed = desktop.web_processes(c.app.pid)
    if not killed:
        fail("no web process")
    for pid in killed:
        os.kill(pid, signal.SIGKILL)
    wait_until("the killed web processes to go", lambda: not set(killed) & set(desktop.web_processes(c.app.pid)))
    return killed


def case_page_killed(c):
    c.start_share_server()
    c.start_program()
    wait_until("the selector", lambda: window_at(SCREEN))
    # The crosshair away from where the drag starts: what the dead page drew
    # last is not taken for the new page.
    desktop.wait_selector_ready(REGION[0] + 300, REGION[1] + 200)
    kill_pages(c)
    # The selector's page comes back and takes the drag.
    started = time.monotonic()
    c.record()
    time.sleep(2)
    killed = kill_pages(c)
    wait_until("the toolbar's page in a new web process",
               lambda: [p for p in desktop.web_processes(c.app.pid) if p not in killed])
    desktop.wait_label_changes(TOOLBAR)
    if desktop.shows_error_text(TOOLBAR):
        fail("the toolbar shows an error after its page came back")
    time.sleep(1)
    desktop.click(*DONE)
    link = c.wait_link()
    done = time.monotonic()
    seconds = seconds_of(one_shared_clip(c, link))
    # The recording went on through the reload: it was not started again.
    if seconds < 3.0 or seconds > done - started + 1.0:
        fail(f"the clip lasts {seconds:.1f} s, {done - started:.1f} s after the start")
    c.selector_opens_again()
    print(f"page_killed: the pages came back; {seconds:.1f} s shared as {link}")


def case_close_requested(c):
    c.start_share_server()
    c.start_program()
    selector = wait_until("the selector", lambda: window_at(SCREEN))
    desktop.ask_to_close(selector)
    # The selector stays and still takes the drag.
    c.record()
    border_rect = (REGION[0] - 3, REGION[1] - 3, REGION[2] + 6, REGION[3] + 6)
    border = wait_until("the border", lambda: window_at(border_rect))
    for wid in (window_at(TOOLBAR), border):
        desktop.ask_to_close(wid)
    time.sleep(1)
    if not window_at(TOOLBAR) or not window_at(border_rect):
        fail("a window of the recording closed on the request")
    desktop.wait_label_changes(TOOLBAR)
    desktop.click(*DONE)
    link = c.wait_link()
    one_shared_clip(c, link)
    c.selector_opens_again()
    print(f"close_requested: the windows stayed; shared as {link}")


def case_max_length(c):
    max_s = 15
    c.env["VANTREL_MAX_RECORDING_MS"] = str(max_s * 1000)
    c.start_share_server()
    c.start_program()
    wait_until("the selector", lambda: window_at(SCREEN))
    desktop.drag_region(REGION)
    wait_until("the toolbar", lambda: window_at(TOOLBAR))
    # The page hangs: it can neither poll nor finish.
    stopped = desktop.web_processes(c.app.pid)
    for pid in stopped:
        os.kill(pid, signal.SIGSTOP)
    try:
        link = c.link_on_clipboard(timeout_s=max_s + 120)
    finally:
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
    if "ran past its maximum length" not in c.log():
        fail("the clip was not finished by the native side")
    seconds = seconds_of(one_shared_clip(c, link))
    if seconds < max_s + 1.5:
        fail(f"the clip lasts {seconds:.1f} s: finished before the maximum and its 2 s")
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    c.selector_opens_again()
    print(f"max_length: finished natively after {seconds:.1f} s, shared as {link}")


CASES = {
    "restart_double": case_restart_double,
    "restart_cancel": case_restart_cancel,
    "restart_double_cancel": case_restart_double_cancel,
    "restart_done": case_restart_done,
    "start_failure": case_start_failure,
    "nothing_recorded": case_nothing_recorded,
    "full_monitor": case_full_monitor,
    "page_killed": case_page_killed,
    "close_requested": case_close_requested,
    "max_length": case_max_length,
}
MOUNTS = {"start_failure"}


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    case, program, share_server, tray_probe, screen_refused = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    if case in MOUNTS:
        enter_mount_namespace()
    args = (screen_refused,) if case == "nothing_recorded" else ()
    run_case(Case(program, share_server, tray_probe), CASES[case], *args)


if __name__ == "__main__":
    main()
