#!/usr/bin/python3
"""A selector whose page does not answer still closes: the selector covers
the whole screen, panel and tray included, so a page that fails must never
lock the user out.

Run inside tests/desktop-env: hung_selector.py PROGRAM

The program's web process is stopped (SIGSTOP), as a page hung in a script
or a web process that no longer runs would be:
  - on a selector whose page had answered, Esc closes it;
  - on another one, a right click closes it;
  - a selector whose page never loaded (the process stopped before its
    window's page could load) closes on Esc.
The program keeps running in the tray afterwards.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at  # noqa: E402

SCREEN = (0, 0, 1920, 1080)
POINT = (700, 500)


def signal_web_processes(app, sig):
    found = desktop.web_processes(app.pid)
    for pid in found:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    return found


def main():
    if len(sys.argv) != 2:
        fail("usage: hung_selector.py PROGRAM")
    program = sys.argv[1]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    work = tempfile.mkdtemp(prefix="vantrel-hung-selector.")
    log_path = os.path.join(work, "program.log")
    env = dict(os.environ, VANTREL_DEBUG="1")
    env.pop("VANTREL_SERVER", None)
    app = None
    try:
        run("xdotool", "mousemove", *map(str, POINT))
        app = subprocess.Popen([program], env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)

        def launch_again():
            second = subprocess.run([program], env=env, capture_output=True, timeout=60)
            if second.returncode != 0:
                fail(f"a second launch exited {second.returncode}")

        def stopped(what, action):
            """Stops the web process, does action, and waits for the selector
            to close; the process goes on afterwards."""
            if not signal_web_processes(app, signal.SIGSTOP):
                fail("the program has no web process")
            try:
                action()
                wait_until(f"{what} to close the selector whose page is stopped",
                           lambda: not window_at(SCREEN), timeout_s=30)
            finally:
                signal_web_processes(app, signal.SIGCONT)

        # A page that answered, then hung: Esc.
        wait_until("the selector", lambda: window_at(SCREEN))
        desktop.wait_selector_ready(*POINT)
        stopped("Esc", lambda: run("xdotool", "key", "Escape"))

        # Another, hung the same way: a right click.
        launch_again()
        wait_until("the selector again", lambda: window_at(SCREEN))
        desktop.wait_selector_ready(*POINT)
        stopped("a right click", lambda: run("xdotool", "click", "3"))

        # The web process stops before the next selector's page can load.
        if not signal_web_processes(app, signal.SIGSTOP):
            fail("the program has no web process")
        try:
            time.sleep(1.0)
            launch_again()
            wait_until("a selector whose page cannot load", lambda: window_at(SCREEN))
            time.sleep(0.5)
            run("xdotool", "key", "Escape")
            wait_until("Esc to close the selector whose page never loaded", lambda: not window_at(SCREEN),
                       timeout_s=30)
        finally:
            signal_web_processes(app, signal.SIGCONT)

        time.sleep(0.5)
        if app.poll() is not None:
            fail(f"the program ended (exit {app.returncode})")
        print("hung selector: ok")
    except Failure as e:
        raise desktop.with_log(e, open(log_path).read() if os.path.exists(log_path) else "")
    finally:
        if app is not None:
            signal_web_processes(app, signal.SIGCONT)
            desktop.stop([app])
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
