#!/usr/bin/env python3
"""Start-menu item 5 through the real menu against GNU objcopy on the same input.

tuflash runs on a pseudo-terminal as an operator runs it: the time is from the Enter at the
file-name prompt to message 45 on the screen. objcopy (-I ihex -O binary --gap-fill 0xff)
is timed from its start to its exit. The two alternate, RUNS times each (default 7), and
the medians are compared; both images must be identical. Inputs, from 1 Mbyte of random
data:
  a) one HEX file in 16-byte records, as objcopy -I binary -O ihex writes it;
  b) one HEX file in 4-byte records (4 times as many records for the same bytes);
  c) eight HEX files of 128 Kbytes each (objcopy, which reads one input, gets them joined).
Also the peak memory (VmHWM) of tuflash during item 5 of input a.

    python3 bench/image_build.py [RUNS]     (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

MBYTE = 1 << 20
PROMPT = b"New File-name (Drive#,Full-pass)     :"
DONE = b"Making Write-Data finished successfully."


def ihex(data, base, record_bytes):
    """Intel HEX of `data` at `base` as objcopy writes it: an extended segment address record
    wherever the upper address bits change, data records of `record_bytes`, the end record;
    CR LF line ends."""
    out = []

    def record(kind, offset, payload):
        body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
        out.append(":%s%02X\r\n" % (body.hex().upper(), -sum(body) & 0xFF))

    segment = 0
    for at in range(0, len(data), record_bytes):
        address = base + at
        if address >> 16 != segment:
            segment = address >> 16
            record(2, 0, (segment << 12).to_bytes(2, "big"))
        record(0, address & 0xFFFF, data[at:at + record_bytes])
    out.append(":00000001FF\r\n")
    return "".join(out).encode()


def inputs(data):
    """name -> (HEX files {name: bytes}, the same for objcopy as one file)."""
    a = ihex(data, 0, 16)
    b = ihex(data, 0, 4)
    parts = {"P%d.HEX" % i: ihex(data[i * MBYTE // 8:(i + 1) * MBYTE // 8], i * MBYTE // 8, 16)
             for i in range(8)}
    end = b":00000001FF\r\n"
    joined = b"".join(p[:-len(end)] for p in parts.values()) + end
    return [
        ("a", "1 MiB, 16-byte records", {"A.HEX": a}, a, 0.5),
        ("b", "1 MiB, 4-byte records", {"B.HEX": b}, b, 0.7),
        ("c", "8 files of 128 KiB", parts, joined, 0.5),
    ]


def parameters(hex_names):
    return (tuflash_pty.PARAMETERS.format(txtime=10) + "70:IMAGE.BIN\n" +
            "".join("60:%s\n" % name[:-4] for name in hex_names))


def item5_once(session):
    """One item 5 through the menu; seconds from Enter to message 45."""
    mark = len(session.screen)
    session.type(b"5\n")
    session.wait_for(PROMPT, since=mark)
    mark = len(session.screen)
    start = time.perf_counter()
    session.type(b"\r")
    done = session.wait_for(DONE, timeout=60)
    elapsed = done - start
    session.wait_for(tuflash_pty.ESC_PROMPT, since=mark)
    mark = len(session.screen)
    session.type(b"\x1b")
    session.wait_for(tuflash_pty.MENU_PROMPT, since=mark)
    return elapsed


def objcopy_once(source, target):
    start = time.perf_counter()
    subprocess.run(["objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xff", source,
                    target], check=True)
    return time.perf_counter() - start


def measure(runs=7):
    if shutil.which("objcopy") is None:
        raise SystemExit("image_build: objcopy not found (binutils)")
    data = random.Random(5).randbytes(MBYTE)
    rows = []
    peak = None
    work = tempfile.mkdtemp(prefix="tuflash-bench-objcopy-")
    try:
        for key, name, files, joined, goal in inputs(data):
            session = tuflash_pty.Session(parameters(files), files)
            try:
                session.wait_for(tuflash_pty.MENU_PROMPT)
                source = os.path.join(work, "IN.HEX")
                target = os.path.join(work, "OUT.BIN")
                with open(source, "wb") as f:
                    f.write(joined)
                mine, theirs = [], []
                for i in range(runs):
                    for path in (session.path("IMAGE.BIN"), target):
                        if os.path.exists(path):
                            os.remove(path)
                    if key == "a" and i == 0:
                        session.reset_peak()
                    mine.append(item5_once(session))
                    if key == "a" and i == 0:
                        peak = session.peak_rss_kib()
                    theirs.append(objcopy_once(source, target))
                with open(session.path("IMAGE.BIN"), "rb") as f:
                    image = f.read()
                with open(target, "rb") as f:
                    expected = f.read()
                expected += b"\xff" * (MBYTE - len(expected))
                if image != expected:
                    raise SystemExit("image_build (%s): tuflash's image differs from objcopy's"
                                     % key)
            finally:
                session.close()
            t, o = statistics.median(mine), statistics.median(theirs)
            rows.append(tuflash_pty.Row("item 5, %s) %s" % (key, name), 1000 * t, "ms",
                                        "objcopy %.2f ms" % (1000 * o), t / o, "<= %g" % goal))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    rows.append(tuflash_pty.Row("peak memory, item 5 (a)", peak / 1024, "MiB", "goal 4 MiB",
                                peak / 1024 / 4, "<= 1"))
    return rows


if __name__ == "__main__":
    tuflash_pty.print_table(measure(int(sys.argv[1]) if len(sys.argv) > 1 else 7))
