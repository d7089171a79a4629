"""A busy machine for the desktop tests: one busy loop on every core, kept
running while the test does what a user does. Races that a quiet machine
hides (a thread that starts late, a task that runs after another one it
was queued before) show under it.

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
    from busy import busy_machine

    with busy_machine():
        ...

The loops run at the test's own priority, so that they take the cores from
the program as much as from anything else; they end with the block, also
when it fails.
"""

import contextlib
import os
import subprocess


@contextlib.contextmanager
def busy_machine(loops=None):
    # The cores this process may run on (all of them, unless it was pinned).
    count = loops or len(os.sched_getaffinity(0)) or 1
    procs = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _ in range(count)]
    try:
        yield count
    finally:
        for p in procs:
            p.kill()
        for p in procs:
            p.wait()
