#!/usr/bin/python3
"""Desktop tests of the windows the shell builds ahead of time (spares).

  spare_test.py CASE VANTREL SPARE_PROBE

Runs inside tests/desktop-env.
  held_page:       a spare's page calls nothing while it waits, and starts
                   (its first status poll) once a build hands it out;
  selector_again:  every selector after the first comes from a spare, shows
                   the waiting view even when the one before was closed in
                   the middle of a drag, and closes on a single Esc once it
                   shows.
"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import json

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from desktop import Failure  # noqa: E402

CASE, VANTREL, SPARE_PROBE = sys.argv[1:4]
HINT = (960, 36)  # in the padding of the selector's hint box, above its text


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(pred, what, timeout=30.0):
    return desktop.wait_until(what, pred, timeout)


def home_env(root):
    env = dict(os.environ)
    env.update({
        "HOME": root,
        "XDG_CONFIG_HOME": os.path.join(root, ".config"),
        "XDG_DATA_HOME": os.path.join(root, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(root, ".cache"),
        "VANTREL_DEBUG": "1",
    })
    env.pop("VANTREL_SERVER", None)
    return env


class Logged:
    """A process whose stderr goes to a file that the test reads."""

    def __init__(self, cmd, root, env, stdin=None, stdout=None):
        self.path = os.path.join(root, "log-%d" % time.monotonic_ns())
        self.file = open(self.path, "w")
        self.proc = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=stdout or self.file,
                                     stderr=self.file, cwd=root, text=True)

    def log(self):
        with open(self.path) as f:
            return f.read()

    def count(self, text):
        return self.log().count(text)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.file.close()


def case_held_page(root, env):
    p = Logged([SPARE_PROBE], root, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(json.loads(l)) for l in p.proc.stdout], daemon=True).start()
    seen = []

    def send(text):
        p.proc.stdin.write(text + "\n")
        p.proc.stdin.flush()

    def take(pred, what, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = lines.get(timeout=0.1)
            except queue.Empty:
                continue
            seen.append(line)
            if pred(line):
                return line
        raise Failure("timed out waiting for " + what)

    def calls():
        return [l for l in seen if "call" in l]

    def synced():
        # stdout is in order: once the answer to this build of an unknown
        # URL's window is read, every call printed before it has been.
        send("build sync-%d sync" % len(seen))
        take(lambda l: str(l.get("built", "")).startswith("sync-"), "the sync line")
        send("close sync-%d" % (len(seen) - 1))
        return len(calls())

    try:
        send("build toolbar toolbar")
        take(lambda l: l.get("built") == "toolbar", "the toolbar")
        for _ in range(2):
            take(lambda l: l.get("call") == "status" and l.get("window") == "toolbar", "a status poll")
        send("close toolbar")
        wait_until(lambda: "window toolbar closed" in p.log(), "the toolbar to close")
        wait_until(lambda: "spare window toolbar holds a page of toolbar" in p.log(), "the spare toolbar")
        before = synced()
        # A page that ran would poll every 100 ms.
        time.sleep(2.0)
        check(synced() == before, "the held page made calls: %r" % calls()[before:])

        send("build toolbar toolbar")
        take(lambda l: l.get("built") == "toolbar", "the second toolbar")
        check("window toolbar built for toolbar (spare)" in p.log(), "the second toolbar is not the spare")
        take(lambda l: l.get("call") == "status" and l.get("window") == "toolbar",
             "the handed-out page's first poll")
        send("quit")
        p.proc.wait(timeout=10)
    finally:
        p.stop()


def pixel(x, y):
    raw = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "rgb:-"],
                         capture_output=True, check=True).stdout
    return tuple(raw[:3])


def hint_shown():
    # Without a compositor a see-through window shows its colours as they
    # are: the shade is black like the screen, the hint box a dark grey.
    return all(0x10 <= c <= 0x40 for c in pixel(*HINT))


def selectors_shown():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vantrel$"],
                         capture_output=True, text=True).stdout
    return bool(out.split())


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def case_selector_again(root, env):
    xdotool("mousemove", "1900", "1000")
    p = Logged([VANTREL], root, env)
    try:
        wait_until(hint_shown, "the first selector")
        # The first page may still be starting: press until it answers.
        def escape_closes():
            xdotool("key", "Escape")
            end = time.monotonic() + 1.0
            while time.monotonic() < end:
                if not selectors_shown():
                    return True
                time.sleep(0.05)
            return False
        wait_until(escape_closes, "Esc to close the first selector")

        for use in range(3):
            spares = "spare window selector-0 holds a page of selector?m=0"
            wait_until(lambda: p.count(spares) > use, "spare %d" % (use + 1))
            built = p.count("window selector-0 built for selector?m=0 (spare)")
            # A second launch opens the selectors (Ctrl+Shift+5 is lost
            # after a close in the middle of a drag, spares or not).
            subprocess.run([VANTREL], env=env, cwd=root, capture_output=True, timeout=30, check=True)
            wait_until(lambda: p.count("window selector-0 built for selector?m=0 (spare)") > built,
                       "selector %d from the spare" % (use + 2))
            wait_until(hint_shown, "the waiting view of selector %d" % (use + 2))
            if use == 0:
                # Leave this one in the middle of a drag: the next one starts afresh.
                xdotool("mousemove", "300", "300")
                xdotool("mousedown", "1")
                for x, y in ((400, 400), (600, 500), (800, 600)):
                    xdotool("mousemove", str(x), str(y))
                    time.sleep(0.05)
                wait_until(lambda: not hint_shown(), "the selection of selector 2")
            xdotool("key", "Escape")
            wait_until(lambda: not selectors_shown(), "one Esc to close selector %d" % (use + 2), timeout=10)
            if use == 0:
                xdotool("mouseup", "1")
                xdotool("mousemove", "1900", "1000")
        check(p.proc.poll() is None, "the program ended")
    except Failure as e:
        raise Failure("%s; the program's log:\n%s" % (e, "\n".join(
            l for l in p.log().splitlines() if "served" not in l)))
    finally:
        p.stop()


def main():
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("FAIL: run me inside tests/desktop-env", file=sys.stderr)
        sys.exit(1)
    root = tempfile.mkdtemp(prefix="spare-", dir=os.environ.get("TMPDIR"))
    env = home_env(root)
    os.makedirs(os.path.join(env["XDG_DATA_HOME"], "com.vantrel.app"))
    try:
        {"held_page": case_held_page, "selector_again": case_selector_again}[CASE](root, env)
        print("spare %s: ok" % CASE)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
