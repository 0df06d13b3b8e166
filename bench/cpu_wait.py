#!/usr/bin/env python3
"""CPU used by tuflash while start-menu item 3 waits for a T/U that never answers (the
tick runs, a mode request every 10 ticks), as a share of one core, with the mode requests
per second against 970.86 / 10; against the floor, a C loop (bench/sleep_write.c) that
only sleeps to deadlines 10.3 ms apart and writes one byte to a pseudo-terminal, which the
bench reads as it reads tuflash's line: the least any such wait can do. The two take
turns, each alone on the machine, for `rounds` rounds of `seconds` each, both taken from
their threads' schedstat after a second to settle, and the medians are compared. Side by
side, the two programs' wake-ups drifted against each other, and the ratio moved by a
fifth between runs of the same build.

    python3 bench/cpu_wait.py [seconds [rounds]]   (TUFLASH=path/to/tuflash for the binary)"""

import os
import select
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402
import whole_process  # noqa: E402

TICKS_PER_SECOND = 1193182 / 1229


def read_line(fd, seconds):
    """Reads what comes on `fd` for `seconds`, as the T/U's end of a line."""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        if select.select([fd], [], [], left)[0]:
            os.read(fd, 65536)


def floor_share(seconds):
    """bench/sleep_write.c on a pseudo-terminal whose master this reads as the bench reads
    tuflash's line: its CPU as a share of the wall time over `seconds`, after the same
    second to settle and taken the same way as tuflash's (its threads' schedstat), so that
    neither side's start counts."""
    master, slave = os.openpty()
    floor = subprocess.Popen([whole_process.c_program("sleep_write"), str(seconds + 3),
                              os.ttyname(slave)])
    try:
        read_line(master, 1.0)
        cpu0, wall0 = tuflash_pty.thread_cpu_ns(floor.pid), time.monotonic()
        read_line(master, seconds)
        cpu1, wall1 = tuflash_pty.thread_cpu_ns(floor.pid), time.monotonic()
        if floor.poll() is not None:
            raise SystemExit("cpu_wait: bench/sleep_write.c ended early")
    finally:
        floor.terminate()
        floor.wait()
        os.close(master)
        os.close(slave)
    return tuflash_pty.cpu_ns_between(cpu0, cpu1) / 1e9 / (wall1 - wall0)


def tuflash_share(seconds):
    """tuflash's CPU as a share of the wall time over `seconds` of item 3's wait, and its
    mode requests a second."""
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
    return tuflash_pty.cpu_ns_between(cpu0, cpu1) / 1e9 / wall, requests[0] / wall


def measure(seconds=5.0, rounds=7):
    floors, shares, rates = [], [], []
    for _ in range(rounds):
        floors.append(floor_share(seconds))
        share, rate = tuflash_share(seconds)
        shares.append(share)
        rates.append(rate)
    share, bare = statistics.median(shares), statistics.median(floors)
    rate = statistics.median(rates)
    return [
        tuflash_pty.Row("CPU while item 3 waits (silent T/U), against the floor", 100 * share,
                        "%", "C sleep+write %.2f %%" % (100 * bare), share / bare, "<= 1"),
        tuflash_pty.Row("  mode requests while item 3 waits", rate, "/s",
                        "%.2f/s" % (TICKS_PER_SECOND / 10), rate / (TICKS_PER_SECOND / 10)),
    ]


if __name__ == "__main__":
    tuflash_pty.print_table(measure(*[f(a) for f, a in zip((float, int), sys.argv[1:])]))
