#!/usr/bin/env python3
"""CPU used by tuflash while start-menu item 3 waits for a T/U that never answers (the
tick runs, a mode request every 10 ticks), as a share of one core, with the mode requests
per second against 970.86 / 10; against the floor, a C loop (bench/sleep_write.c) that
only sleeps to deadlines 10.3 ms apart and writes one byte to a pseudo-terminal, the least
any such wait can do, run as a process of its own during the same seconds.

    python3 bench/cpu_wait.py [seconds]     (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402
import whole_process  # noqa: E402

TICKS_PER_SECOND = 1193182 / 1229


def start_floor(seconds):
    """bench/sleep_write.c for `seconds`, started through bench/run_once.c; its output
    (wall and CPU seconds) comes when it ends."""
    return subprocess.Popen([whole_process.c_program("run_once"), ".",
                             whole_process.c_program("sleep_write"), str(seconds)],
                            stdout=subprocess.PIPE)


def floor_share(floor):
    out = floor.communicate()[0].split()
    return float(out[1]) / float(out[0])


def measure(seconds=10.0):
    requests = [0]

    def count(data, _now):
        requests[0] += data.count(b"\xd6")

    s = tuflash_pty.Session(txtime=10)
    try:
        s.wait_for(tuflash_pty.MENU_PROMPT)
        s.type(b"3\n")
        s.pump(1.0, count)  # let the exchange settle
        requests[0] = 0
        floor = start_floor(seconds)
        cpu0, wall0 = s.thread_cpu_ns(), time.monotonic()
        s.pump(seconds, count)
        cpu1, wall1 = s.thread_cpu_ns(), time.monotonic()
    finally:
        s.close()
    wall = wall1 - wall0
    share = tuflash_pty.cpu_ns_between(cpu0, cpu1) / 1e9 / wall
    bare = floor_share(floor)
    rate = requests[0] / wall
    return [
        tuflash_pty.Row("CPU while item 3 waits (silent T/U), against the floor", 100 * share,
                        "%", "C sleep+write %.2f %%" % (100 * bare), share / bare, "<= 1"),
        tuflash_pty.Row("  mode requests while item 3 waits", rate, "/s",
                        "%.2f/s" % (TICKS_PER_SECOND / 10), rate / (TICKS_PER_SECOND / 10)),
    ]


if __name__ == "__main__":
    tuflash_pty.print_table(measure(float(sys.argv[1]) if len(sys.argv) > 1 else 10.0))
