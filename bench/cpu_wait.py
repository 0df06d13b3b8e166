#!/usr/bin/env python3
"""CPU used by tuflash while start-menu item 3 waits for a T/U that never answers (the
tick runs, a mode request every 10 ticks), as a share of one core. Aim: below 1 %.

    bench/cpu_wait [seconds]        (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
requests = [0]


def count(data, _now):
    requests[0] += data.count(b"\xd6")


s = tuflash_pty.Session(txtime=10)
try:
    s.pump(1.0)
    s.type(b"3\n")
    s.pump(1.0, count)  # let the exchange settle
    requests[0] = 0
    cpu0, wall0 = s.cpu_seconds(), time.monotonic()
    s.pump(seconds, count)
    cpu1, wall1 = s.cpu_seconds(), time.monotonic()
finally:
    s.close()


def bare_wait_share(seconds=2.0):
    """A loop that does nothing but sleep 1.03 ms at a time: what one wake-up per tick costs
    on this machine (an upper bound, being Python)."""
    import select
    p = select.poll()
    c0, w0 = time.process_time(), time.monotonic()
    while time.monotonic() - w0 < seconds:
        p.poll(1.03)
    return (time.process_time() - c0) / (time.monotonic() - w0)


share = (cpu1 - cpu0) / (wall1 - wall0)
floor = bare_wait_share()
print("cpu_wait: %.3f CPU s over %.1f s waiting = %.2f %% of a core (aim < 1 %%); "
      "ratio to aim %.2f; %d mode requests (%.1f/s, expected about 97/s)"
      % (cpu1 - cpu0, wall1 - wall0, 100 * share, share / 0.01, requests[0],
         requests[0] / (wall1 - wall0)))
print("cpu_wait: a bare 1.03-ms sleep loop here costs %.2f %% of a core; tuflash / bare = %.2f"
      % (100 * floor, share / floor if floor else float("nan")))
