#!/usr/bin/python3
"""`make run`'s start: scripts/run with the sharing server's port free or taken.

  run_script_test.py CASE SCRIPTS_RUN SHARE_SERVER

The script runs against a build folder of the case's own: the real sharing
server, and in place of the program a stand-in that writes down the server
it was pointed at and what that server answers at /_state (only the
script's own server has that page).

Cases:
  port_free     the port is free: the program is started, pointed at the
                server the script started, which answers; the server ends
                with the program
  port_silent   the port is held by a program that takes connections and
                never answers: the script ends within 5 s, says the port is
                taken and how to pick another, and starts no program
  port_answers  the port is held by another HTTP server (which also lets
                others share its port): the same; the program is never
                pointed at it
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

CASE, SCRIPT, SHARE_SERVER = sys.argv[1:4]
LIMIT_S = 5.0

STAND_IN = """#!/usr/bin/python3
import json, os, sys, urllib.request
server = os.environ.get("VANTREL_SERVER", "")
try:
    state = json.loads(urllib.request.urlopen(server + "/_state", timeout=10).read())
    answer = sorted(state)
except Exception as e:
    answer = "no answer: %s" % e
with open(sys.argv[0] + ".started", "w") as f:
    json.dump({"server": server, "state": answer}, f)
"""


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def holder_socket(port):
    s = socket.socket()
    # As permissive as a program can be: another socket that asks for the
    # same may share the port.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    return s


def run_script(root, port):
    build = os.path.join(root, "build")
    os.makedirs(os.path.join(build, "tools", "share_server"))
    os.symlink(SHARE_SERVER, os.path.join(build, "tools", "share_server", "share_server"))
    program = os.path.join(build, "vantrel")
    with open(program, "w") as f:
        f.write(STAND_IN)
    os.chmod(program, 0o755)
    env = dict(os.environ, BUILD=build, VANTREL_SHARE_PORT=str(port), DISPLAY=os.environ.get("DISPLAY", ":1"),
               XDG_DATA_HOME=os.path.join(root, "data"), HOME=root)
    env.pop("VANTREL_SERVER", None)
    # The script changes to the folder it lies in; the build folder is absolute.
    start = time.monotonic()
    try:
        r = subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        raise Failure("scripts/run did not end within 60 s")
    seconds = time.monotonic() - start
    started = None
    if os.path.exists(program + ".started"):
        with open(program + ".started") as f:
            started = json.load(f)
    return r, seconds, started


def case_port_free(root):
    port = free_port()
    r, seconds, started = run_script(root, port)
    check(r.returncode == 0, "exit %d: %s" % (r.returncode, r.stderr))
    check(started is not None, "the program was not started: %s" % r.stderr)
    check(started["server"] == "http://127.0.0.1:%d" % port, "pointed at %r" % started["server"])
    check(isinstance(started["state"], list) and "clips" in started["state"],
          "the server answered %r" % started["state"])
    check(os.path.isdir(os.path.join(root, "data", "vantrel-share-server")), "no server data folder")
    # The script's server went with the program: nothing listens there now
    # (SO_REUSEADDR passes over the connections that wait out their end).
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(1)
    print("port_free: started against its own server in %.1f s" % seconds)


def taken(root, port):
    r, seconds, started = run_script(root, port)
    check(r.returncode != 0, "exit 0 with the port taken:\n" + r.stdout + r.stderr)
    check(started is None, "the program was started, pointed at %r" % (started or {}).get("server"))
    check(seconds < LIMIT_S, "the script ended only after %.1f s" % seconds)
    check("port %d" % port in r.stderr and "taken" in r.stderr, "stderr %r" % r.stderr)
    check("VANTREL_SHARE_PORT=" in r.stderr, "no way to pick another port in %r" % r.stderr)
    suggested = int(r.stderr.split("VANTREL_SHARE_PORT=")[1].split()[0])
    check(suggested != port, "suggested the taken port")
    return seconds


def case_port_silent(root):
    port = free_port()
    holder = holder_socket(port)
    try:
        seconds = taken(root, port)
    finally:
        holder.close()
    print("port_silent: stopped after %.1f s" % seconds)


def case_port_answers(root):
    port = free_port()

    class Server(http.server.HTTPServer):
        def server_bind(self):
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            super().server_bind()

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    other = Server(("127.0.0.1", port), Quiet)
    thread = threading.Thread(target=other.serve_forever, daemon=True)
    thread.start()
    try:
        seconds = taken(root, port)
    finally:
        other.shutdown()
        other.server_close()
    print("port_answers: stopped after %.1f s" % seconds)


CASES = {"port_free": case_port_free, "port_silent": case_port_silent, "port_answers": case_port_answers}


def main():
    if CASE not in CASES:
        sys.exit(__doc__)
    root = tempfile.mkdtemp(prefix="run-script-", dir=os.environ.get("TMPDIR"))
    try:
        CASES[CASE](root)
    except Failure as f:
        print("FAIL %s: %s" % (CASE, f))
        sys.exit(1)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("ok %s" % CASE)


if __name__ == "__main__":
    main()
