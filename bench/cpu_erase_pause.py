#!/usr/bin/env python3
"""CPU used by tuflash during the pause after an erase (TXDELY ticks on a running tick
that look at neither keys nor the line) while a key typed in the pause waits unread, as a
share of one core. Aim: below 1 %, as for any other wait.

    python3 bench/cpu_erase_pause.py [seconds]    (TUFLASH=path/to/tuflash to pick it)"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402


def measure(seconds=5.0):
    pause_ticks = int((seconds + 2.0) * 1193182 / 1229)
    # One erase entry and a Write-Data file for the probe; the bench answers as a T/U would.
    more = "31:%d\n60:X\n70:W.BIN\n62:0 1\n" % pause_ticks
    s = tuflash_pty.Session(txtime=10, more_parameters=more, files={"W.BIN": b"\xff" * 256})
    line = bytearray()
    erased = [None]

    def answer(data, now):
        line.extend(data)
        while line:
            if line[0] == 0x82 and len(line) >= 2:  # sector size: echo the code
                os.write(s.line_master, bytes([0x84, line[1]]))
                del line[:2]
            elif line[0] == 0x85 and len(line) >= 6:  # erase: done at once
                os.write(s.line_master, b"\x85")
                erased[0] = now
                del line[:6]
            elif line[0] in (0x82, 0x85):
                break
            else:
                del line[:1]

    try:
        s.wait_for(tuflash_pty.MENU_PROMPT)
        s.type(b"4\n")
        s.pump(0.5, answer)
        s.type(b"\r")  # Enter: the Write-Data file of the parameter file
        give_up = time.monotonic() + 5.0
        while erased[0] is None and time.monotonic() < give_up:
            s.pump(0.1, answer)
        if erased[0] is None:
            raise SystemExit("cpu_erase_pause: tuflash never sent the erase; screen: %r"
                             % s.screen[-300:])
        s.pump(0.5, answer)
        s.type(b"x")  # a key in the pause: left for the next ESC test
        s.pump(0.5, answer)
        cpu0, wall0 = s.thread_cpu_ns(), time.monotonic()
        s.pump(seconds, answer)
        cpu1, wall1 = s.thread_cpu_ns(), time.monotonic()
    finally:
        s.close()
    share = tuflash_pty.cpu_ns_between(cpu0, cpu1) / 1e9 / (wall1 - wall0)
    return [tuflash_pty.Row("CPU in the pause after an erase, a key waiting", 100 * share, "%",
                            "aim 1 %", share / 0.01, "<= 1")]


if __name__ == "__main__":
    tuflash_pty.print_table(measure(float(sys.argv[1]) if len(sys.argv) > 1 else 5.0))
