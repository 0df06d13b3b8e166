#!/usr/bin/env python3
"""Many units at once: `tuflash --run 3,4` with one --port per unit, against N tusim
processes paced at 115200 bit/s (each its own simulated T/U on a pseudo-terminal), one
256-Kbyte write area each, for N = 1, 4, 16, 32. For each N: the run's wall time against
one unit's (goals: <= 1.05 at 16, <= 1.1 at 32), the CPU of tuflash (parent and workers)
per unit as a share of one core over the run (goal <= 1 %), and the peak memory of the
largest tuflash process (parent or worker).

    python3 bench/many_units.py [--units 1,4,16,32]
    (TUFLASH=... and TUSIM=... pick the binaries)"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

AREA = 256 * 1024
PACE_BPS = 115200


def run(units, image):
    with tuflash_pty.paced_tusims(units, PACE_BPS) as ports:
        work = tuflash_pty.units_workspace(image, AREA, "tuflash-units-")
        args = [tuflash_pty.program("tuflash"), "--run", "3,4"]
        for p in ports:
            args += ["--port", p]
        args.append("UNITS.DAT")
        # Under GNU time, whose own small process forks tuflash: the CPU and the peak
        # memory it reports are those of tuflash and its workers alone (the peak is the
        # largest of them).
        usage = os.path.join(work, "usage")
        start = time.monotonic()
        status = subprocess.call(["/usr/bin/time", "-o", usage, "-f", "%U %S %M"] + args,
                                 cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wall = time.monotonic() - start
        with open(usage) as f:
            user, system, peak = f.read().split()[-3:]
        cpu, peak = float(user) + float(system), int(peak)
        shutil.rmtree(work, ignore_errors=True)
    if status != 0:
        sys.exit("tuflash --run ended with %d at %d units" % (status, units))
    return wall, cpu, peak


def measure(unit_counts=(1, 4, 16, 32)):
    image = tempfile.NamedTemporaryFile(prefix="tuflash-image-", delete=False)
    rnd = random.Random(13)
    image.write(bytes(rnd.getrandbits(8) for _ in range(1 << 20)))
    image.close()
    rows = []
    try:
        one = None
        for n in unit_counts:
            wall, cpu, peak = run(n, image.name)
            one = one or wall
            goal = {16: "<= 1.05", 32: "<= 1.1"}.get(n)
            rows.append(tuflash_pty.Row("--run 3,4 on %d units: wall time" % n, wall, "s",
                                        "%.1f s (1 unit)" % one, wall / one, goal))
            share = cpu / n / wall * 100
            rows.append(tuflash_pty.Row("  CPU per unit, of one core", share, "%", "1 % goal",
                                        share / 1.0, "<= 1"))
            rows.append(tuflash_pty.Row("  peak memory of a tuflash process", peak, "KiB",
                                        "", None))
    finally:
        os.unlink(image.name)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--units", default="1,4,16,32")
    args = ap.parse_args()
    if not (os.environ.get("TUFLASH") and os.environ.get("TUSIM")):
        tuflash_pty.build_release(os.path.join(tuflash_pty.REPO, "build-bench"))
    tuflash_pty.print_table(measure(tuple(int(n) for n in args.units.split(","))))


if __name__ == "__main__":
    main()
