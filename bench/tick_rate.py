#!/usr/bin/env python3
"""Tick rate of tuflash: with TXTIME 1 the tick sends 0xD6 on every tick, so the bytes per
second on the line are the ticks per second; compared with 1193182 / 1229 = 970.86.
Aim: within 0.1 % over 10 s.

    bench/tick_rate [seconds]       (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

NOMINAL = 1193182 / 1229
seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
seen = {"first": None, "last": None, "count": 0, "other": 0}


def count(data, now):
    n = data.count(b"\xd6")
    seen["other"] += len(data) - n
    if n == 0:
        return
    if seen["first"] is None:
        seen["first"] = now  # counting starts after this read
    else:
        seen["count"] += n
    seen["last"] = now


s = tuflash_pty.Session(txtime=1)
try:
    s.pump(1.0)
    s.type(b"1\n")
    s.pump(1.0)  # let the exchange settle
    s.pump(seconds, count)
finally:
    s.close()

if seen["first"] is None or seen["last"] == seen["first"]:
    raise SystemExit("tick_rate: no mode requests came (is item 1 the mode request?)")
span = seen["last"] - seen["first"]
rate = seen["count"] / span
print("tick_rate: %d ticks in %.3f s = %.2f/s against %.2f/s: ratio %.5f (%+.3f %%, aim "
      "within 0.1 %%)%s" % (seen["count"], span, rate, NOMINAL, rate / NOMINAL,
                            100 * (rate / NOMINAL - 1),
                            "; %d other bytes" % seen["other"] if seen["other"] else ""))
