#!/usr/bin/env python3
"""Fails when a lower layer of the program includes a higher one.

Usage: check_layers.py [ROOT]   (ROOT: the checkout, default: this file's parent's parent)

Scans every `#include "..."` in the C++ files under src/ and config/. Include
paths are written from src/ (or from the checkout for config/). Each file and
each included file must belong to a layer of LAYERS; a file may include its
own layer, and any lower layer that its layer's `may_include` allows (all
lower layers when it is None). Prints one line per violation,
"FILE:LINE: LAYER includes PATH of LAYER", and exits 1 if there is any.
"""

import fnmatch
import re
import sys
from pathlib import Path

# Lowest first. A pattern ending in "/" holds everything below that folder;
# any other pattern is matched against the whole path, "*" never crossing a "/".
LAYERS = [
    ("util", ["src/util/"], None),
    # The built-in configuration and package information; it uses util only.
    ("config", ["config/"], None),
    ("platform interfaces", ["src/platform/*"], None),
    ("core", ["src/core/"], None),
    ("modules", ["src/recorder/", "src/audio/", "src/upload/", "src/history/", "src/mp4/",
                 "src/preview/"], None),
    # The Linux implementations see only the interfaces they implement and
    # what those are made of, never the program that uses them. Their folders
    # are targets of their own and are layered as the targets link: glib at
    # the bottom, the library backends on it, the GTK shell (which lists the
    # X11 monitors) and the updater (which speaks HTTP through curl/) above,
    # and the runtime that puts them together on top.
    ("linux glib", ["src/platform/linux/glib/"], ["util", "config", "platform interfaces"]),
    ("linux backends", ["src/platform/linux/x11/", "src/platform/linux/pulse/", "src/platform/linux/ffmpeg/",
                        "src/platform/linux/curl/", "src/platform/linux/xdg/"],
     ["util", "config", "platform interfaces", "linux glib"]),
    ("linux shell and updater", ["src/platform/linux/gtk/", "src/platform/linux/updater/"],
     ["util", "config", "platform interfaces", "linux glib", "linux backends"]),
    ("linux runtime", ["src/platform/linux/"],
     ["util", "config", "platform interfaces", "linux glib", "linux backends", "linux shell and updater"]),
    ("app", ["src/app/", "src/main.cpp"], None),
]

SOURCE_DIRS = ["src", "config"]
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def matches(pattern, path):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    return fnmatch.fnmatchcase(path, pattern) and path.count("/") == pattern.count("/")


def layer_of(path):
    """The index in LAYERS of the layer holding `path` (relative to the checkout), or None."""
    for index, (_, patterns, _) in enumerate(LAYERS):
        if any(matches(p, path) for p in patterns):
            return index
    return None


def included_path(include):
    return include if include.startswith("config/") else "src/" + include


def allowed(from_layer, to_layer):
    if to_layer == from_layer:
        return True
    if to_layer > from_layer:
        return False
    may_include = LAYERS[from_layer][2]
    return may_include is None or LAYERS[to_layer][0] in may_include


def check(root):
    """Every violation under `root`, as printable lines."""
    problems = []
    files = sorted(f for d in SOURCE_DIRS if (root / d).is_dir()
                   for f in (root / d).rglob("*") if f.suffix in SOURCE_SUFFIXES and f.is_file())
    for file in files:
        rel = file.relative_to(root).as_posix()
        own = layer_of(rel)
        if own is None:
            problems.append(f"{rel}: lies in no layer; add its folder to LAYERS in tools/check_layers.py")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = included_path(m.group(1))
            other = layer_of(target)
            if other is None:
                problems.append(f"{rel}:{number}: includes {m.group(1)}, which lies in no layer")
            elif not allowed(own, other):
                problems.append(f"{rel}:{number}: {LAYERS[own][0]} includes {m.group(1)} "
                                f"of {LAYERS[other][0]}")
    return problems


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layers (lowest first: "
              + ", ".join(name for name, _, _ in LAYERS) + ")")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
