#!/usr/bin/python3
"""Start-up time, resident memory and idle CPU of the program.

  idle.py VANTREL

Inside a test desktop: starts VANTREL --autostart (so no window opens),
measures the time from the launch until its tray item is registered with the
StatusNotifierWatcher, then lets it sit for 10 s and reports its resident
memory and the CPU time it used in those 10 s (nothing polls while idle, so
this is near zero). The last line is
  idle: startup_ms=<n> rss_mb=<n> cpu_ms_10s=<n>
"""
import os
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
IDLE_S = 10.0


def registered(conn, pid):
    try:
        v = conn.call_sync(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                           "Get", GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                           GLib.VariantType.new("(v)"), Gio.DBusCallFlags.NONE, 2000, None)
    except GLib.Error:
        return False
    return any(("-%d-" % pid) in item for item in v.unpack()[0])


def wait_tray_item(conn, proc, limit_s=30.0):
    """Waits until the program proc has registered its tray item; an error
    text when it ended or took longer than limit_s, else None."""
    start = time.monotonic()
    while not registered(conn, proc.pid):
        if proc.poll() is not None:
            return "the program ended with exit code %d" % proc.returncode
        if time.monotonic() - start > limit_s:
            return "no tray item within %.0f s" % limit_s
        time.sleep(0.01)
    return None


def cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    program = sys.argv[1]
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    home = tempfile.mkdtemp(prefix="idle-", dir=os.environ.get("TMPDIR"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache")
    start = time.monotonic()
    proc = subprocess.Popen([program, "--autostart"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        while not registered(conn, proc.pid):
            if proc.poll() is not None:
                sys.exit("idle: the program ended with exit code %d" % proc.returncode)
            if time.monotonic() - start > 30:
                sys.exit("idle: no tray item within 30 s")
            time.sleep(0.002)
        startup_ms = (time.monotonic() - start) * 1000.0
        before = cpu_ms(proc.pid)
        time.sleep(IDLE_S)
        used = cpu_ms(proc.pid) - before
        rss = rss_mb(proc.pid)
    finally:
        proc.terminate()
        proc.wait()
    print("idle: startup_ms=%d rss_mb=%.1f cpu_ms_10s=%d" % (round(startup_ms), rss, round(used)))


if __name__ == "__main__":
    main()
