#!/usr/bin/python3
"""measure.py COMMAND...: runs COMMAND and prints, on the last line of
stderr, "cpu_s=<user+system seconds> rss_kb=<peak resident set>" of that
process (and the children it waited for). Exits with the command's status."""
import os
import subprocess
import sys

proc = subprocess.Popen(sys.argv[1:])
_, status, usage = os.wait4(proc.pid, 0)
print("cpu_s=%.3f rss_kb=%d" % (usage.ru_utime + usage.ru_stime, usage.ru_maxrss), file=sys.stderr)
sys.exit(os.waitstatus_to_exitcode(status))
