#!/usr/bin/env python3
"""Streams one write area to the simulated T/U over a pseudo-terminal and prints what it cost.

A Flash Memory Writer run (start-menu item 4) of one area of SIZE bytes (default 1 Mbyte)
against tusim: bytes per second, CPU seconds of tuflash per Mbyte, write calls per KiB.
With --pace-bps N tusim reads no faster than an N bit/s line (10 bits a byte) would carry
the bytes, and the run's time is printed against the wire time of its bytes (the aim at
115200 bit/s: no more than about 1 % over).

    python3 bench/stream_write.py                    # as fast as the pseudo-terminal goes
    python3 bench/stream_write.py --pace-bps 115200  # paced like a real line (about 91 s)
"""
import argparse
import os
import pty
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_calls(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    return 0


class Screen:
    def __init__(self, fd):
        self.fd = fd
        self.text = b""

    def wait_for(self, needle, timeout):
        start = len(self.text)
        deadline = time.monotonic() + timeout
        while needle not in self.text[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {needle!r} on the screen")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    self.text += os.read(self.fd, 65536)
                except OSError:
                    raise TimeoutError("tuflash ended")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--size", type=lambda s: int(s, 0), default=0x100000)
    ap.add_argument("--pace-bps", type=int, default=0)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = ap.parse_args()

    tuflash = os.path.join(args.build, "tuflash")
    tusim = os.path.join(args.build, "tusim")
    for prog in (tuflash, tusim):
        if not os.access(prog, os.X_OK):
            sys.exit(f"{prog} missing: cmake -S . -B build && cmake --build build -j")

    work = tempfile.mkdtemp(prefix="tuflash-bench-")
    try:
        rng = random.Random(1)
        with open(os.path.join(work, "IMAGE.BIN"), "wb") as f:
            f.write(bytes(rng.getrandbits(8) for _ in range(0x100000)))
        with open(os.path.join(work, "BENCH.DAT"), "w") as f:
            f.write("20:115200\n21:0\n22:1\n23:8\n60:NONE\n70:a:\\IMAGE.BIN\n"
                    f"63:0 {args.size:X}\n")
        sim_args = [tusim] + (["--pace-bps", str(args.pace_bps)] if args.pace_bps else [])
        sim = subprocess.Popen(sim_args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        port = sim.stdout.readline().decode().strip()

        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execv(tuflash, [tuflash, "--port", port, "BENCH.DAT"])
        screen = Screen(fd)
        screen.wait_for(b"Select Number", 10)
        os.write(fd, b"4\n")
        screen.wait_for(b"Write File-name", 10)
        cpu0, calls0, t0 = cpu_seconds(pid), write_calls(pid), time.monotonic()
        os.write(fd, b"\r")
        blocks = max(1, (args.size + 511) // 512)
        wire_bytes = 2 + blocks * (4 + 512) + 5 + 1  # designation, blocks, sum frame, FULL request
        budget = 60 + (wire_bytes * 10 / args.pace_bps if args.pace_bps else 0) * 2
        screen.wait_for(b"(Return to Menu with ESC key.)", budget)
        t1, cpu1, calls1 = time.monotonic(), cpu_seconds(pid), write_calls(pid)
        ok = b"Flash Memory was written successfully." in screen.text
        os.write(fd, b"\x1b8\n")
        os.waitpid(pid, 0)
        sim.terminate()
        sim.wait()

        elapsed = t1 - t0
        mbytes = wire_bytes / 1e6
        print(f"area: {args.size} bytes in {blocks} blocks, {wire_bytes} bytes on the line, "
              f"run {'succeeded' if ok else 'FAILED'}")
        print(f"time: {elapsed:.3f} s, {wire_bytes / elapsed:.0f} bytes/s")
        print(f"cpu: {cpu1 - cpu0:.3f} s of tuflash, {(cpu1 - cpu0) / mbytes:.3f} CPU s per Mbyte")
        print(f"write calls: {(calls1 - calls0) / (wire_bytes / 1024):.2f} per KiB streamed")
        if args.pace_bps:
            wire_time = wire_bytes * 10 / args.pace_bps
            print(f"paced at {args.pace_bps} bit/s: wire time {wire_time:.3f} s, "
                  f"ratio run/wire {elapsed / wire_time:.4f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
