#!/usr/bin/env python3
"""Cases for check_layers.py, each run on a small tree of its own."""

import sys
import tempfile
import unittest
from pathlib import Path

# No __pycache__ left in the checkout by the import below.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# (including file, include path, the report line expected after the file name, or None)
CASES = [
    ("src/recorder/session.cpp", "core/app.h", None),
    ("src/recorder/session.cpp", "upload/upload_run.h", None),
    ("src/core/records.h", "platform/monitor.h", None),
    ("src/main.cpp", "app/run.h", None),
    ("src/app/run.cpp", "platform/linux/x11/capture_x11.h", None),
    ("src/platform/linux/updater_service.cpp", "config/context.h", None),
    ("src/platform/linux/curl/http_curl.cpp", "platform/http.h", None),
    ("src/platform/linux/gtk/gtk_shell.cpp", "platform/linux/x11/x11_util.h", None),
    ("config/context.h", "util/error.h", None),
    ("src/recorder/session.cpp", "app/windows.h", ":3: modules includes app/windows.h of app"),
    ("src/core/app.h", "recorder/recorder.h", ":3: core includes recorder/recorder.h of modules"),
    ("src/platform/capture.h", "core/records.h",
     ":3: platform interfaces includes core/records.h of core"),
    ("src/util/error.h", "config/context.h", ":3: util includes config/context.h of config"),
    ("src/platform/linux/pulse/audio_pulse.cpp", "core/app.h",
     ":3: linux backends includes core/app.h of core"),
    ("src/core/app.h", "platform/linux/gtk/gtk_shell.h",
     ":3: core includes platform/linux/gtk/gtk_shell.h of linux shell and updater"),
    ("src/platform/linux/shell_builder.cpp", "platform/linux/gtk/gtk_shell.h", None),
    ("src/platform/linux/updater/updater_service.cpp", "platform/linux/curl/http_curl.h", None),
    ("src/platform/linux/x11/x11_shortcut.cpp", "platform/linux/glib/main_thread.h", None),
    ("src/platform/linux/x11/x11_screen.cpp", "platform/linux/gtk/gtk_shell.h",
     ":3: linux backends includes platform/linux/gtk/gtk_shell.h of linux shell and updater"),
    ("src/platform/linux/glib/main_thread.cpp", "platform/linux/x11/x11_screen.h",
     ":3: linux glib includes platform/linux/x11/x11_screen.h of linux backends"),
    ("src/platform/linux/gtk/gtk_shell.cpp", "platform/linux/shell_builder.h",
     ":3: linux shell and updater includes platform/linux/shell_builder.h of linux runtime"),
    ("src/recorder/session.cpp", "lib/windows.h", ":3: includes lib/windows.h, which lies in no layer"),
    ("src/lib/tray.cpp", "core/app.h",
     ": lies in no layer; add its folder to LAYERS in tools/check_layers.py"),
]


def run_case(including, include):
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        file = root / including
        file.parent.mkdir(parents=True)
        file.write_text(f'#pragma once\n#include <vector>\n  #  include "{include}"  // why\n')
        return check_layers.check(root)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for including, include, expected in CASES:
            with self.subTest(including=including, include=include):
                problems = run_case(including, include)
                self.assertEqual(problems, [] if expected is None else [including + expected])

    def test_commented_include_is_skipped(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            (root / "src/core").mkdir(parents=True)
            (root / "src/core/a.h").write_text('// #include "app/windows.h"\n')
            self.assertEqual(check_layers.check(root), [])


if __name__ == "__main__":
    unittest.main()
