#!/usr/bin/env python3
"""The production station: `tuflash --station` with 16 slots on tusim processes paced at
115200 bit/s, a 256-Kbyte write area each, driven through standard input (a line is Enter,
the end is ESC). Measured on its second cycle: the station's own time at the start (Enter to
every slot's "waiting for a unit", i.e. its first mode request going out) and at the end (the
last unit's PASS to the prompt for the next cycle), goal 50 ms each; the cycle's wall time
against one unit's alone (`tuflash --run 3,4`), goal <= 1.02; the CPU of the station and its
workers per slot while they write (goal <= 0.5 % of a core) and of the station while it
waits for Enter (goal 0).

    python3 bench/station.py [--slots 16]
    (TUFLASH=... and TUSIM=... pick the binaries)"""

import argparse
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

AREA = 256 * 1024
PACE_BPS = 115200


def cpu_with_children(pid, children=True):
    """CPU seconds of the process (and of its children that have ended)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15 if children else 13]) / os.sysconf("SC_CLK_TCK")


class Lines:
    """The station's standard output, each line with the time it came."""

    def __init__(self, stream):
        self.fd, self.partial, self.lines = stream.fileno(), b"", []

    def until(self, done, timeout=120.0):
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("station: timed out; last lines: %r" % self.lines[-5:])
            if select.select([self.fd], [], [], left)[0]:
                data = os.read(self.fd, 65536)
                if not data:
                    raise SystemExit("station: it ended early")
                now = time.monotonic()
                self.partial += data
                *whole, self.partial = self.partial.split(b"\n")
                self.lines += [(now, line.decode(errors="replace")) for line in whole]

    def count(self, text, since=0):
        return sum(1 for _, line in self.lines[since:] if text in line)


def workspace(image):
    return tuflash_pty.units_workspace(image, AREA, "tuflash-station-")


def measure(slots=16):
    image = os.path.join(tempfile.mkdtemp(prefix="tuflash-image-"), "IMAGE.BIN")
    with open(image, "wb") as f:
        f.write(bytes(random.Random(1).getrandbits(8) for _ in range(1024 * 1024)))
    with tuflash_pty.paced_tusims(slots, PACE_BPS) as ports:
        # One unit alone, for the reference.
        work = workspace(image)
        start = time.monotonic()
        subprocess.run([tuflash_pty.program("tuflash"), "--run", "3,4", "--port", ports[0],
                        "UNITS.DAT"], cwd=work, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        one = time.monotonic() - start
        shutil.rmtree(work, ignore_errors=True)

        work = workspace(image)
        args = [tuflash_pty.program("tuflash"), "--station"]
        for p in ports:
            args += ["--port", p]
        station = subprocess.Popen(args + ["UNITS.DAT"], cwd=work, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = Lines(station.stdout)
        out.until(lambda: out.count("Enter: next cycle") >= 1)  # the first cycle
        cpu0, wall0 = cpu_with_children(station.pid), time.monotonic()
        time.sleep(2.0)
        idle_share = (cpu_with_children(station.pid) - cpu0) / (time.monotonic() - wall0)

        mark = len(out.lines)
        cpu0 = cpu_with_children(station.pid)
        own0 = cpu_with_children(station.pid, False)
        enter = time.monotonic()
        station.stdin.write(b"\n")
        station.stdin.flush()
        out.until(lambda: out.count("Enter: next cycle", mark) >= 1)
        cycle = out.lines[-1][0] - enter
        cpu = cpu_with_children(station.pid) - cpu0
        own = cpu_with_children(station.pid, False) - own0
        new = out.lines[mark:]
        waiting = [t for t, line in new if "waiting for a unit" in line]
        passed = [t for t, line in new if " PASS " in line]
        prompt = [t for t, line in new if "Enter: next cycle" in line][0]
        station.stdin.close()
        station.wait(30)
        shutil.rmtree(work, ignore_errors=True)
    if len(waiting) < slots or len(passed) < slots:
        raise SystemExit("station: %d slots waited, %d passed" % (len(waiting), len(passed)))
    start_ms = 1000 * (max(waiting) - enter)
    end_ms = 1000 * (prompt - max(passed))
    per_slot = cpu / cycle / slots
    return [
        tuflash_pty.Row("station: Enter to every slot's first mode request (%d)" % slots,
                        start_ms, "ms", "goal 50 ms", start_ms / 50, "<= 1"),
        tuflash_pty.Row("station: last unit's end to the next cycle's prompt", end_ms, "ms",
                        "goal 50 ms", end_ms / 50, "<= 1"),
        tuflash_pty.Row("station: cycle wall time against one unit's", cycle, "s",
                        "%.2f s" % one, cycle / one, "<= 1.02"),
        tuflash_pty.Row("station: CPU per slot while writing", 100 * per_slot, "%",
                        "goal 0.5 %", per_slot / 0.005, "<= 1"),
        tuflash_pty.Row("  of which the station itself, per slot", 100 * own / cycle / slots, "%",
                        "", None),
        tuflash_pty.Row("station: CPU while waiting for Enter", 100 * idle_share, "%",
                        "goal 0", None),
    ]


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--slots", type=int, default=16)
    tuflash_pty.print_table(measure(ap.parse_args().slots))
