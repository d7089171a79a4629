#!/usr/bin/python3
"""The faults a user meets, each tried on the test desktop.

  faults_e2e.py CASE PROGRAM SHARE_SERVER TRAY_PROBE SCREEN_PAINTER

Cases:
  temp_full            the temporary folder (a 1 MiB file system) fills up while
                       the screen scrolls: the toolbar says the recording
                       stopped and why; Save ends in a message box naming the
                       kept file; once there is room again a new recording is
                       saved and shared
  videos_readonly      the Videos folder is read-only: Done ends in a message
                       box, the fast-start recording stays in the temporary
                       folder, playable, and nothing is uploaded
  sound_server_ends    the sound server ends mid-recording: the recording goes
                       on, silent from then on, and is saved and shared
  sound_server_restarts  the sound server ends and comes back mid-recording:
                       the clip's sound is silent while it is away and comes
                       back with it
  server_unreachable   nothing answers at the sharing server's address: the
                       toolbar shows the failure; Retry once the server is up
                       shares the clip; the next failure's Keep the file puts
                       the saved video on the clipboard and shows its folder
  killed_while_uploading  SIGKILL during the video upload: prefs.json,
                       history.json and device.json are whole, the saved video
                       is in Videos/Vantrel, and the program starts again
  save_taken_name      every name a clip could get is taken in a Videos folder
                       on another, nearly full file system: the copy fails and
                       leaves nothing behind; with room again the clip is saved
                       as "... (2).mp4"; the files that were there keep their bytes
  other_user           another user holds the shared temporary folder's name,
                       the runtime folder and an instance socket of this user's
                       name: the program starts, records, shares and takes a
                       second launch, and leaves their files alone

Each case has a home, a temporary folder and a sharing server of its own.
Mounts (a small or read-only file system) happen in a private mount
namespace: the script starts itself again under `unshare -m`.
"""

import json
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktop  # noqa: E402
from desktop import Failure, fail, run, wait_until, window_at  # noqa: E402

SCREEN = (0, 0, 1920, 1080)
REGION = (400, 300, 640, 480)
TOOLBAR = desktop.toolbar_rect(REGION)
SKIP = 77


class Case:
    """One case's home, folders, sharing server and program."""

    def __init__(self, program, share_server, tray_probe):
        self.program_path = program
        self.share_server_path = share_server
        self.tray_probe = tray_probe
        self.root = tempfile.mkdtemp(prefix="vantrel-faults.", dir=os.environ.get("TMPDIR"))
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.videos = os.path.join(self.home, "Videos")
        self.saved = os.path.join(self.videos, "Vantrel")
        self.data = os.path.join(self.home, ".local", "share", "com.vantrel.app")
        self.bin = os.path.join(self.root, "bin")
        self.opened = os.path.join(self.root, "opened.txt")
        for d in (self.home, self.tmp, self.videos, self.data, self.bin):
            os.makedirs(d, exist_ok=True)
        # xdg-open stand-in: records what the program asks to open.
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": self.tmp,
            "VANTREL_DEBUG": "1",
            "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
        })
        self.procs = []
        self.mounts = []
        self.users = []
        self.folders = []
        self.app = None
        self.log_path = os.path.join(self.root, "program.log")
        self.base = None

    # --- services ----------------------------------------------------------

    def start_share_server(self, *args, port=0):
        server = subprocess.Popen([self.share_server_path, "--port", str(port), "--data",
                                   os.path.join(self.root, "server"), *args],
                                  stdout=subprocess.PIPE, text=True)
        self.procs.append(server)
        line = server.stdout.readline().strip()
        if not line.startswith("listening on "):
            fail(f"share server: {line!r}")
        self.base = line[len("listening on "):]
        self.env["VANTREL_SERVER"] = self.base + "/"
        return server

    def server_state(self):
        return json.loads(urllib.request.urlopen(self.base + "/_state", timeout=10).read())

    def background(self, *cmd, env=None):
        p = subprocess.Popen(cmd, env=env or self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def compositor(self):
        """Starts a compositing manager during the recording: the overlay
        windows follow it, and the recording goes on seeing the screen."""
        self.background("xcompmgr")

    def mount_tmpfs(self, path, *options):
        run("mount", "-t", "tmpfs", "-o", ",".join(("mode=0755",) + options), "tmpfs", path)
        self.mounts.append(path)

    # --- the program -------------------------------------------------------

    def start_program(self, *args):
        self.log_file = open(self.log_path, "a")
        self.app = subprocess.Popen([self.program_path, *args], env=self.env, cwd=self.home,
                                    stdout=self.log_file, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        return self.app

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def tray(self, *args):
        r = subprocess.run([self.tray_probe, "--pid", str(self.app.pid), *args], env=self.env,
                           capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            fail(f"tray_probe {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout

    def alive(self):
        if self.app.poll() is not None:
            fail(f"the program ended (exit {self.app.returncode}):\n{self.log()[-3000:]}")

    def open_selector(self):
        """Opens the region selector as a second launch does."""
        second = subprocess.run([self.program_path], env=self.env, capture_output=True,
                                timeout=60)
        if second.returncode != 0:
            fail(f"a second launch exited {second.returncode}")

    def selector_opens_again(self):
        """A second launch opens the selector (the program is idle, no
        recording held); Esc closes it again."""
        self.open_selector()
        wait_until("the selector", lambda: window_at(SCREEN))
        # Its page takes keys once it answers the pointer.
        desktop.wait_selector_ready(960, 540)
        run("xdotool", "key", "Escape")
        wait_until("the selector to close", lambda: not window_at(SCREEN))
        self.alive()

    def record(self):
        """Drags REGION on the open selector; returns once the toolbar's clock runs."""
        wait_until("the selector", lambda: window_at(SCREEN))
        desktop.drag_region(REGION)
        wait_until("the toolbar", lambda: window_at(TOOLBAR))
        desktop.wait_label_changes(TOOLBAR)

    def done(self):
        desktop.click(TOOLBAR[0] + 297, TOOLBAR[1] + 44)

    def share_clip(self):
        """Records two seconds on the open selector, presses Done and returns the link."""
        self.record()
        time.sleep(2)
        self.done()
        return self.wait_link()

    def link_on_clipboard(self, timeout_s=120):
        return wait_until("the link on the clipboard",
                          lambda: (lambda t: t if t.startswith(self.base + "/c/") else None)(
                              desktop.clipboard(self.env)), timeout_s=timeout_s)

    def wait_link(self):
        link = self.link_on_clipboard()
        wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
        return link

    def saved_videos(self):
        try:
            return sorted(os.path.join(self.saved, n) for n in os.listdir(self.saved))
        except OSError:
            return []

    def temp_recordings(self):
        folder = os.path.join(self.tmp, "vantrel")
        try:
            return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".mp4"))
        except OSError:
            return []

    def row_buttons(self, count):
        return wait_until(f"{count} buttons in the toolbar's row",
                          lambda: (lambda b: b if len(b) == count else None)(desktop.row_buttons(TOOLBAR)))

    def message(self, *parts):
        """Waits for the message box, checks its text, closes it; returns the text."""
        box = wait_until("a message box", desktop.message_box)
        # The box's text, as the program logs it when it opens the box.
        marker = ": message box: "
        whole = self.log()
        if marker not in whole:
            fail("no message box text in the log")
        text = whole[whole.rfind(marker) + len(marker):]
        for part in parts:
            if part not in text:
                fail(f"the message box does not say {part!r}: {text!r}")
        desktop.dismiss_message_box(box)
        return text

    def other_user(self):
        """A user of the machine made for this case (removed at the end)."""
        name = f"vantrel-machine-{os.getpid()}"
        run("useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name)
        self.users.append(name)
        return pwd.getpwnam(name)

    def shared_folder(self):
        """A folder like /tmp: everybody may make names in it (removed at the end)."""
        path = tempfile.mkdtemp(prefix="vantrel-faults-shared.", dir="/tmp")
        os.chmod(path, 0o1777)
        self.folders.append(path)
        return path

    def cleanup(self):
        desktop.stop(self.procs)
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-l", m], capture_output=True)
        for name in self.users:
            subprocess.run(["userdel", name], capture_output=True)
        for path in self.folders:
            shutil.rmtree(path, ignore_errors=True)
        shutil.rmtree(self.root, ignore_errors=True)


def probe(path):
    return json.loads(run("ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path))


def codecs(path):
    return sorted(s["codec_name"] for s in probe(path)["streams"])


def sound_peaks(path, seconds):
    """Peak of the left channel in each whole second of the recording."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-f",
                          "s16le", "-"], capture_output=True, check=True).stdout
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
    return [max((abs(s) for s in samples[i * 48000:(i + 1) * 48000]), default=0)
            for i in range(seconds)]


def reserved_port():
    """A loopback port outside the range the kernel hands out to outgoing
    connections, bound (so nobody else takes it) but not listening: a
    connection to it is refused as by an unreachable server. Returns the
    bound socket and the port, and a claim that stays held for the whole
    run: two sockets with SO_REUSEADDR that do not listen may share a port,
    and the share server takes the port over once the socket is closed, so
    runs of this test on one machine tell each other by an abstract socket
    named after the port which one is theirs."""
    for port in range(21000, 22000):
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind(f"\0vantrel-faults-port-{port}")
        except OSError:
            claim.close()
            continue
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            claim.close()
            continue
        CLAIMS.append(claim)
        return s, port
    fail("no free port")


CLAIMS = []  # held until the process ends


# --- the cases ---------------------------------------------------------------

def case_temp_full(c, painter):
    c.mount_tmpfs(c.tmp, "size=1m")
    c.background(painter)
    c.start_share_server()
    c.start_program()
    c.record()
    c.compositor()
    # The encoder fills the 1 MiB within seconds: the toolbar says so, in
    # place of its controls, instead of a running clock.
    wait_until("the toolbar to say the recording stopped", lambda: desktop.shows_error_text(TOOLBAR))
    c.alive()
    if not desktop.label_stays(TOOLBAR):
        fail("the toolbar's clock still runs after the recording stopped")
    partial = c.temp_recordings()
    if len(partial) != 1 or os.path.getsize(partial[0]) == 0:
        fail(f"the partial recording: {partial}")
    save, discard = c.row_buttons(2)
    del discard
    desktop.click(*save)
    c.message("The recording could not be saved.", "No space left on device",
              "What was recorded is kept in " + partial[0])
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    c.alive()
    if not os.path.exists(partial[0]) or os.path.getsize(partial[0]) == 0:
        fail("the partial recording was deleted")
    if c.saved_videos():
        fail(f"saved videos: {c.saved_videos()}")

    # Room again: the next recording is saved and shared.
    run("mount", "-o", "remount,size=256m", c.tmp)
    c.open_selector()
    link = c.share_clip()
    videos = c.saved_videos()
    if len(videos) != 1 or not desktop.index_first(videos[0]) or codecs(videos[0]) != ["aac", "h264"]:
        fail(f"the second recording: {videos}")
    if os.path.getsize(partial[0]) == 0:
        fail("the first recording's file was emptied")
    print(f"temp_full: stopped row, message box, kept {partial[0]}, then {link}")


def case_videos_readonly(c, painter):
    del painter
    c.mount_tmpfs(c.videos, "ro")
    c.start_share_server()
    c.start_program()
    c.record()
    time.sleep(2)
    c.done()
    kept = wait_until("the fast-start copy", lambda: [p for p in c.temp_recordings()
                                                      if p.endswith(".fast.mp4")])
    c.message("The recording could not be saved.", "Read-only file system",
              "What was recorded is kept in " + kept[0])
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    c.alive()
    if c.temp_recordings() != kept:
        fail(f"temporary recordings: {c.temp_recordings()}")
    if not desktop.index_first(kept[0]) or codecs(kept[0]) != ["aac", "h264"]:
        fail(f"the kept recording {kept[0]} is not a whole MP4")
    if c.server_state()["clips"]:
        fail("something was uploaded")
    print(f"videos_readonly: message box, kept {kept[0]}")


def start_sound_server(c):
    """A PulseAudio server of the case's own (the desktop's stays untouched)
    with a null sink, a 440 Hz tone playing into it and a low-latency
    listener, so the monitor delivers in small steps. Started again after it
    ended, it serves on the same socket."""
    pulse = os.path.join(c.root, "pulse")
    os.makedirs(os.path.join(pulse, "run"), exist_ok=True)
    os.makedirs(os.path.join(pulse, "state"), exist_ok=True)
    env = dict(c.env)
    env.update({"PULSE_RUNTIME_PATH": os.path.join(pulse, "run"),
                "PULSE_STATE_PATH": os.path.join(pulse, "state"),
                "PULSE_SERVER": "unix:" + os.path.join(pulse, "native")})
    # Off the session bus: the desktop's own server holds the sound server's name there.
    server = subprocess.Popen(
        ["env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "--use-pid-file=no",
         f"--load=module-native-protocol-unix auth-anonymous=1 socket={pulse}/native",
         "--load=module-null-sink sink_name=faultsink rate=48000 channels=2",
         "--load=module-always-sink"], env=env, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    c.procs.append(server)
    wait_until("the sound server", lambda: subprocess.run(["pactl", "info"], env=env,
                                                          capture_output=True).returncode == 0)
    run("pactl", "set-default-sink", "faultsink", env=env)
    c.background("ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "120", "-f", "pulse", "-device",
                 "faultsink", "vantrel-fault-tone", env=env)
    c.background("parec", "--latency-msec=10", "--device=faultsink.monitor", env=env)
    c.env["PULSE_SERVER"] = env["PULSE_SERVER"]
    return server


def record_until_the_sound_server_ends(c):
    """Records with the case's own sound server, which ends 3 s in; returns
    once it has been away for 3 s, the recording still running."""
    server = start_sound_server(c)
    c.start_share_server()
    c.start_program()
    c.record()
    time.sleep(3)
    server.terminate()
    server.wait()
    time.sleep(3)
    c.alive()
    if desktop.shows_error_text(TOOLBAR):
        fail("the toolbar shows an error after the sound server ended")


def shared_clip_sound(c, at_least_s):
    """Done, then the link; the saved video's length and the peak of its
    sound in each whole second."""
    c.done()
    c.wait_link()
    videos = c.saved_videos()
    if len(videos) != 1 or codecs(videos[0]) != ["aac", "h264"]:
        fail(f"saved videos: {videos}")
    streams = {s["codec_type"]: s for s in probe(videos[0])["streams"]}
    video_s, audio_s = float(streams["video"]["duration"]), float(streams["audio"]["duration"])
    if video_s < at_least_s or abs(video_s - audio_s) > 0.5:
        fail(f"video {video_s:.2f} s, sound {audio_s:.2f} s")
    return video_s, sound_peaks(videos[0], int(video_s))


def case_sound_server_ends(c, painter):
    del painter
    record_until_the_sound_server_ends(c)
    desktop.wait_label_changes(TOOLBAR)  # still recording
    video_s, peaks = shared_clip_sound(c, 6.0)
    # The tone while the server ran, silence after it ended.
    if max(peaks[:2]) < 1000 or max(peaks[-2:]) > 100:
        fail(f"sound peaks per second: {peaks}")
    print(f"sound_server_ends: saved {video_s:.1f} s, peaks {peaks}")


def case_sound_server_restarts(c, painter):
    del painter
    record_until_the_sound_server_ends(c)
    opened = c.log().count("audio: opened the system audio")
    start_sound_server(c)
    # The program opens the system audio again within its 2 s backoff; a
    # new monitor stream may wait up to 2 s for the sink's first block.
    wait_until("the system audio opened again",
               lambda: c.log().count("audio: opened the system audio") > opened)
    time.sleep(5)
    c.alive()
    video_s, peaks = shared_clip_sound(c, 9.0)
    # The tone, silence while the server was away, the tone again to the end.
    silent = [i for i, p in enumerate(peaks) if p <= 100]
    if min(peaks[:2]) < 1000 or not silent or peaks[-1] < 1000:
        fail(f"sound peaks per second: {peaks}")
    print(f"sound_server_restarts: saved {video_s:.1f} s, peaks {peaks}")


def case_server_unreachable(c, painter):
    del painter
    holder, port = reserved_port()
    c.env["VANTREL_SERVER"] = f"http://127.0.0.1:{port}/"
    c.start_program()
    c.record()
    time.sleep(2)
    c.done()
    wait_until("the failed upload's row", lambda: desktop.shows_error_text(TOOLBAR))
    saved = c.saved_videos()
    if len(saved) != 1:
        fail(f"saved videos before the retry: {saved}")
    retry, keep = c.row_buttons(2)
    del keep
    # The server comes up at that address: Retry shares the clip.
    holder.close()
    server = c.start_share_server(port=port)
    desktop.click(*retry)
    link = c.wait_link()
    with open(os.path.join(c.data, "history.json")) as f:
        if json.load(f)[0]["url"] != link:
            fail("the link is not in the history")

    # Gone again: the next clip fails, and Keep the file keeps it.
    # Nothing listens on the port now, and no other run of this test takes it.
    desktop.stop([server])
    c.open_selector()
    c.record()
    time.sleep(2)
    c.done()
    wait_until("the failed upload's row", lambda: desktop.shows_error_text(TOOLBAR))
    retry, keep = c.row_buttons(2)
    desktop.click(*keep)
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    saved = c.saved_videos()
    if len(saved) != 2:
        fail(f"saved videos: {saved}")
    newest = max(saved, key=os.path.getmtime)
    uris = wait_until("the file on the clipboard", lambda: run(
        "xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list", check=False, env=c.env))
    if "file://" not in uris or urllib.request.url2pathname(uris.strip()[len("file://"):]) != newest:
        fail(f"clipboard {uris!r}, saved {newest}")
    wait_until("the folder shown", lambda: os.path.exists(c.opened) and
               c.saved in open(c.opened).read())
    print(f"server_unreachable: retry gave {link}; kept {newest}")


def case_killed_while_uploading(c, painter):
    # Files of an earlier session, as the program writes them.
    prefs = b'{"system_audio":true,"mic":false,"mic_device":null,"camera":false,"camera_name":null}'
    history = b'[{"url":"https://share.example/c/1","created":1700000000,"duration":12.0}]'
    with open(os.path.join(c.data, "prefs.json"), "wb") as f:
        f.write(prefs)
    with open(os.path.join(c.data, "history.json"), "wb") as f:
        f.write(history)
    c.background(painter)
    c.start_share_server("--slow-put-ms", "40")
    c.start_program()
    c.record()
    c.compositor()
    time.sleep(3)
    c.done()
    wait_until("the video upload to run", lambda: any(
        clip.get("put_headers") for clip in c.server_state()["clips"].values()), timeout_s=60)
    c.app.send_signal(signal.SIGKILL)
    c.app.wait()

    with open(os.path.join(c.data, "prefs.json"), "rb") as f:
        if f.read() != prefs:
            fail("prefs.json changed")
    with open(os.path.join(c.data, "history.json"), "rb") as f:
        if f.read() != history:
            fail("history.json changed")
    with open(os.path.join(c.data, "device.json")) as f:
        device = json.load(f)
    if not isinstance(device, dict) or not device:
        fail("device.json is not a whole record")
    saved = c.saved_videos()
    if len(saved) != 1 or not desktop.index_first(saved[0]) or codecs(saved[0]) != ["aac", "h264"]:
        fail(f"saved videos: {saved}")

    # The next start reads them all.
    c.start_program("--autostart")
    wait_until("the tray item", lambda: subprocess.run(
        [c.tray_probe, "--pid", str(c.app.pid), "wait", "1"], env=c.env,
        capture_output=True).returncode == 0)
    items = json.loads(c.tray("layout"))["items"]
    recent = next(i for i in items if i.get("id") == "tray:recent")
    if [r.get("id") for r in recent.get("children", [])] != ["recent:0"]:
        fail(f"recent clips after the restart: {recent}")
    c.tray("click", "quit")
    if c.app.wait(timeout=30) != 0:
        fail("quit after the restart")
    print(f"killed_while_uploading: files whole, {saved[0]} kept, started again")


def files_in(folder):
    """{name: bytes} of every file in the folder, hidden ones included."""
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def case_save_taken_name(c, painter):
    c.env["TZ"] = "UTC"
    c.mount_tmpfs(c.videos, "size=8m")
    os.makedirs(c.saved)
    # Every name of the next ten minutes is taken (the case ends sooner).
    now = int(time.time())
    for t in range(now - 5, now + 600):
        name = time.strftime("Vantrel %Y-%m-%d at %H.%M.%S.mp4", time.gmtime(t))
        with open(os.path.join(c.saved, name), "wb") as f:
            f.write(f"the clip saved at {t}\n".encode())
    taken = files_in(c.saved)
    # 16 KiB of room: the copy of the new clip fails partway.
    filler = os.path.join(c.videos, "filler")
    room = os.statvfs(c.videos)
    with open(filler, "wb") as f:
        f.write(bytes(room.f_bavail * room.f_frsize - 16384))

    c.background(painter)
    c.start_share_server()
    c.start_program()
    c.record()
    c.compositor()
    time.sleep(3)
    c.done()
    c.message("The recording could not be saved.", "could not save the recording: No space left on device",
              "What was recorded is kept in " + c.tmp)
    wait_until("the toolbar to close", lambda: not window_at(TOOLBAR))
    c.alive()
    if files_in(c.saved) != taken:
        fail(f"the failed copy changed the folder: {sorted(set(files_in(c.saved)) ^ set(taken))}")

    os.remove(filler)
    c.open_selector()
    link = c.share_clip()
    now_there = files_in(c.saved)
    new = sorted(set(now_there) - set(taken))
    if len(new) != 1 or not new[0].endswith(" (2).mp4") or new[0][:-len(" (2).mp4")] + ".mp4" not in taken:
        fail(f"the new clip's name: {new}")
    if any(now_there[name] != data for name, data in taken.items()):
        fail("a clip that was there changed")
    saved = os.path.join(c.saved, new[0])
    if not desktop.index_first(saved) or codecs(saved) != ["aac", "h264"]:
        fail(f"{saved} is not a whole MP4")
    print(f"save_taken_name: the copy failed cleanly, then {new[0]} for {link}")


HOLDER = """
import os, socket, sys
tmp, runtime, name = sys.argv[1:4]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b"\\0" + name.encode())  # the abstract name space
s.listen(8)
os.mkdir(os.path.join(tmp, "vantrel"), 0o700)
os.mkdir(runtime, 0o700)
print("ready", flush=True)
sys.stdin.read()
"""


def case_other_user(c, painter):
    del painter
    user = c.other_user()
    shared = c.shared_folder()
    theirs = os.path.join(shared, "vantrel")
    runtime = os.path.join(shared, "run")
    # The name an instance of this user on this display once listened on.
    old_socket = "com.vantrel.app-%d-%s" % (os.getuid(), os.environ["DISPLAY"])
    holder = subprocess.Popen(
        ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
         sys.executable, "-c", HOLDER, shared, runtime, old_socket],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    c.procs.append(holder)
    if holder.stdout.readline().strip() != "ready":
        fail("the other user's process did not start")
    c.tmp = shared
    c.env["TMPDIR"] = shared
    c.env["XDG_RUNTIME_DIR"] = runtime

    c.start_share_server()
    c.start_program()
    link = c.share_clip()
    saved = c.saved_videos()
    if len(saved) != 1 or codecs(saved[0]) != ["aac", "h264"]:
        fail(f"saved videos: {saved}")
    c.open_selector()  # a second launch reaches this instance
    wait_until("the selector", lambda: window_at(SCREEN))
    c.alive()
    for folder in (theirs, runtime):
        st = os.lstat(folder)
        if st.st_uid != user.pw_uid or os.listdir(folder):
            fail(f"{folder} was touched")
    if holder.poll() is not None:
        fail("the other user's process ended")
    cache = c.env["XDG_CACHE_HOME"]
    for ours in (os.path.join(cache, "vantrel"), os.path.join(cache, "com.vantrel.app")):
        if not os.path.isdir(ours) or os.stat(ours).st_mode & 0o777 != 0o700:
            fail(f"no private folder {ours}")
    number = os.environ["DISPLAY"].rsplit(":", 1)[1].split(".")[0]
    if not os.path.exists(os.path.join(cache, "com.vantrel.app", f"display-:{number}.sock")):
        fail("the instance socket is not in the private folder")
    print(f"other_user: {link} recorded beside {user.pw_name}'s folders")


def run_case(c, body, *args):
    """Runs one case on c; a failure ends the process with exit code 1 and
    the end of the program's log. The case's folders and processes go."""
    try:
        body(c, *args)
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        if c.app is not None:
            print("program log (end):\n" + c.log()[-4000:], file=sys.stderr)
        sys.exit(1)
    finally:
        c.cleanup()


CASES = {
    "temp_full": case_temp_full,
    "videos_readonly": case_videos_readonly,
    "sound_server_ends": case_sound_server_ends,
    "sound_server_restarts": case_sound_server_restarts,
    "server_unreachable": case_server_unreachable,
    "killed_while_uploading": case_killed_while_uploading,
    "save_taken_name": case_save_taken_name,
    "other_user": case_other_user,
}


def enter_mount_namespace():
    """Mounts must not reach the machine: unless this script already runs in
    a mount namespace of its own, runs it again in one and ends with its exit
    code (SKIP where no such namespace can be made)."""
    if os.environ.get("VANTREL_FAULTS_NAMESPACE") == "1":
        return
    env = dict(os.environ, VANTREL_FAULTS_NAMESPACE="1")
    if subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                      capture_output=True).returncode != 0:
        print(f"{os.path.basename(sys.argv[0])}: skipped, no private mount namespace here (needs root)")
        sys.exit(SKIP)
    sys.exit(subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                             *sys.argv], env=env).returncode)


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    case, program, share_server, tray_probe, painter = sys.argv[1:]
    if not desktop.in_desktop_env():
        fail("run me inside tests/desktop-env")
    enter_mount_namespace()
    run_case(Case(program, share_server, tray_probe), CASES[case], painter)


if __name__ == "__main__":
    main()
