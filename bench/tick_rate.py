#!/usr/bin/env python3
"""Tick rate of tuflash: with TXTIME 1 the tick sends 0xD6 on every tick (start-menu item
1), so the bytes per second on the line are the ticks per second; compared with
1193182 / 1229 = 970.86. Aim: within 0.1 %.

    python3 bench/tick_rate.py [seconds]    (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

NOMINAL = 1193182 / 1229


def measure(seconds=10.0):
    seen = {"first": None, "last": None, "count": 0}

    def count(data, now):
        n = data.count(b"\xd6")
        if n == 0:
            return
        if seen["first"] is None:
            seen["first"] = now  # counting starts after this read
        else:
            seen["count"] += n
        seen["last"] = now

    s = tuflash_pty.Session(txtime=1)
    try:
        s.wait_for(tuflash_pty.MENU_PROMPT)
        s.type(b"1\n")
        s.pump(1.0)  # let the exchange settle
        s.pump(seconds, count)
    finally:
        s.close()
    if seen["first"] is None or seen["last"] == seen["first"]:
        raise SystemExit("tick_rate: no mode requests came (is item 1 the mode request?)")
    rate = seen["count"] / (seen["last"] - seen["first"])
    return [tuflash_pty.Row("tick rate (TXTIME 1: 0xD6 every tick)", rate, "/s",
                            "%.2f/s" % NOMINAL, rate / NOMINAL, "+- 0.001")]


if __name__ == "__main__":
    tuflash_pty.print_table(measure(float(sys.argv[1]) if len(sys.argv) > 1 else 10.0))
