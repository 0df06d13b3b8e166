#!/usr/bin/env python3
"""Flash Memory Writer runs (start-menu item 4) against tusim, the simulated T/U, served on
a pseudo-terminal by a process of its own, so what is measured is tuflash alone.

Free: as fast as the pseudo-terminal goes, eight write areas of 1 Mbyte each from a 1-Mbyte
Write-Data file of random bytes (enough CPU time to measure): CPU seconds of tuflash per
Mbyte streamed, write calls per KiB streamed, and the peak memory of the run.
Paced: tusim reads no faster than a line of 115200 bit/s (10 bits a byte) would carry the
bytes, one area of 1 Mbyte (about 92 s): the run's time, from the Enter at the file-name
prompt to the ESC prompt after message 3, against the wire time of the bytes tuflash sends.
With --floor also the same bytes from a bare writer that hands them all to the kernel at
once and waits only for the replies: what the paced simulated T/U and the pseudo-terminal
allow any writer (about 92 s more).

    python3 bench/stream_write.py [--paced [--floor]]
    (TUFLASH=... and TUSIM=... pick the binaries)"""

import argparse
import os
import random
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

MBYTE = 1 << 20
BLOCK = 512  # the designation at the start of a run sets code 3
PROMPT = b"Write File-name (Drive#,Full-pass)   :"
DONE = b"Flash Memory was written successfully."


def wire_bytes(areas, size):
    """Bytes tuflash sends: the designation, the data block frames and the transfer-sum
    frame of each area, the Full Check-Sum request."""
    blocks = max(1, (size + BLOCK - 1) // BLOCK)
    return 2 + areas * (blocks * (4 + BLOCK) + 5) + 1


def run(areas=8, size=MBYTE, pace_bps=0):
    """One writer run; a dict of what it cost."""
    sim_args = [tuflash_pty.program("tusim")]
    if pace_bps:
        sim_args += ["--pace-bps", str(pace_bps)]
    sim = subprocess.Popen(sim_args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    port = sim.stdout.readline().decode().strip()
    parameters = ("20:115200\n21:0\n22:1\n23:8\n60:NONE\n70:a:\\IMAGE.BIN\n" +
                  "63:0 %X\n" % size * areas)
    image = random.Random(1).randbytes(MBYTE)
    session = tuflash_pty.Session(parameters, {"IMAGE.BIN": image}, port=port)
    try:
        session.wait_for(tuflash_pty.MENU_PROMPT)
        mark = len(session.screen)
        session.type(b"4\n")
        session.wait_for(PROMPT, since=mark)
        session.reset_peak()
        mark = len(session.screen)
        cpu0, calls0 = session.cpu_seconds(), session.write_calls()
        start = time.perf_counter()
        session.type(b"\r")
        sent = wire_bytes(areas, size)
        budget = 60 + (2 * sent * 10 / pace_bps if pace_bps else 0)
        end = session.wait_for(tuflash_pty.ESC_PROMPT, timeout=budget, since=mark)
        cpu1, calls1 = session.cpu_seconds(), session.write_calls()
        peak = session.peak_rss_kib()
        if DONE not in session.screen[mark:]:
            raise SystemExit("stream_write: the run failed; screen: %r" % session.screen[-300:])
    finally:
        session.close()
        sim.terminate()
        sim.wait()
    return {"sent": sent, "seconds": end - start, "cpu": cpu1 - cpu0,
            "write_calls": calls1 - calls0, "peak_kib": peak}


def bare_paced_run(pace_bps):
    """The bytes of a 1-Mbyte run written by a bare writer; seconds from the first byte to
    the Full Check-Sum reply."""
    sim = subprocess.Popen([tuflash_pty.program("tusim"), "--pace-bps", str(pace_bps)],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    fd = os.open(sim.stdout.readline().decode().strip(), os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)

        def reply(n):
            got = b""
            while len(got) < n:
                got += os.read(fd, n - len(got))
            return got

        def send(data):
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]

        image = random.Random(1).randbytes(MBYTE)
        frames = bytearray()
        for at in range(0, MBYTE, BLOCK):
            frames += bytes([0x83, at >> 16, at >> 8 & 0xFF, at & 0xFF]) + image[at:at + BLOCK]
        start = time.perf_counter()
        send(b"\x82\x03")
        reply(2)
        send(frames)
        send(b"\x84" + (sum(image) & 0xFFFFFFFF).to_bytes(4, "big"))
        if reply(1) != b"\x82":
            raise SystemExit("stream_write: the bare writer got no Write-Completion")
        send(b"\x86")
        reply(5)
        return time.perf_counter() - start
    finally:
        os.close(fd)
        sim.terminate()
        sim.wait()


def measure(paced=True, floor=False):
    rows = []
    free = run(areas=8)
    mbytes = free["sent"] / 1e6
    rows.append(tuflash_pty.Row("writer run, free: CPU per Mbyte", free["cpu"] / mbytes, "s",
                                "goal 0.03 s", free["cpu"] / mbytes / 0.03, "<= 1"))
    rows.append(tuflash_pty.Row("writer run, free: write calls per KiB",
                                free["write_calls"] / (free["sent"] / 1024), "", "", None))
    rows.append(tuflash_pty.Row("writer run, free: bytes per second",
                                free["sent"] / free["seconds"] / 1e6, "MB/s",
                                "115200 bit/s: 0.0115 MB/s",
                                free["sent"] / free["seconds"] / 11520))
    peak = free["peak_kib"]
    if paced:
        paced_run = run(areas=1, pace_bps=115200)
        wire = paced_run["sent"] * 10 / 115200
        mbytes = paced_run["sent"] / 1e6
        rows.append(tuflash_pty.Row("writer run, paced 115200: time", paced_run["seconds"], "s",
                                    "wire %.2f s" % wire, paced_run["seconds"] / wire,
                                    "<= 1.002"))
        rows.append(tuflash_pty.Row("writer run, paced 115200: CPU per Mbyte",
                                    paced_run["cpu"] / mbytes, "s", "", None))
        rows.append(tuflash_pty.Row("writer run, paced 115200: write calls per KiB",
                                    paced_run["write_calls"] / (paced_run["sent"] / 1024), "",
                                    "", None))
        peak = paced_run["peak_kib"]  # the 1-Mbyte run
        if floor:
            bare = bare_paced_run(115200)
            rows.append(tuflash_pty.Row("  for scale: a bare writer of the same bytes", bare,
                                        "s", "wire %.2f s" % wire, bare / wire))
    rows.append(tuflash_pty.Row("peak memory, 1-Mbyte writer run" if paced else
                                "peak memory, writer run", peak / 1024, "MiB", "goal 3 MiB",
                                peak / 1024 / 3, "<= 1"))
    return rows


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--paced", action="store_true", help="also the paced run (about 92 s)")
    ap.add_argument("--floor", action="store_true", help="and a bare writer's (92 s more)")
    args = ap.parse_args()
    tuflash_pty.print_table(measure(paced=args.paced, floor=args.floor))
