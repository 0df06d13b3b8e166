#!/usr/bin/env python3
"""CPU used by tuflash while start-menu item 3 waits for a T/U that never answers (the
tick runs, a mode request every 10 ticks), as a share of one core, with the mode requests
per second against 970.86 / 10; and, for scale, what a bare loop costs here that only
sleeps 10.3 ms and writes one byte to a pseudo-terminal, the least any such wait can do.

    python3 bench/cpu_wait.py [seconds]     (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

TICKS_PER_SECOND = 1193182 / 1229


def bare_wait_share(seconds):
    master, slave = os.openpty()
    try:
        p = select.poll()
        c0, w0 = time.process_time(), time.monotonic()
        while time.monotonic() - w0 < seconds:
            p.poll(10 * 1000 / TICKS_PER_SECOND)
            os.write(slave, b"\xd6")
        return (time.process_time() - c0) / (time.monotonic() - w0)
    finally:
        os.close(master)
        os.close(slave)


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
        cpu0, wall0 = s.thread_cpu_ns(), time.monotonic()
        s.pump(seconds, count)
        cpu1, wall1 = s.thread_cpu_ns(), time.monotonic()
    finally:
        s.close()
    wall = wall1 - wall0
    share = tuflash_pty.cpu_ns_between(cpu0, cpu1) / 1e9 / wall
    floor = bare_wait_share(min(seconds, 5.0))
    rate = requests[0] / wall
    return [
        tuflash_pty.Row("CPU while item 3 waits (silent T/U)", 100 * share, "%", "goal 0.5 %",
                        share / 0.005, "<= 1"),
        tuflash_pty.Row("  for scale: bare 10.3-ms sleep + 1-byte write loop", 100 * floor,
                        "%", "", None),
        tuflash_pty.Row("  mode requests while item 3 waits", rate, "/s",
                        "%.2f/s" % (TICKS_PER_SECOND / 10), rate / (TICKS_PER_SECOND / 10)),
    ]


if __name__ == "__main__":
    tuflash_pty.print_table(measure(float(sys.argv[1]) if len(sys.argv) > 1 else 10.0))
