#!/usr/bin/env python3
"""tuflash as a whole process against other programs doing the same job, each started
the same way by bench/run_once.c (fork and exec, its output to /dev/null) and timed from
the fork to its exit, in interleaved rounds in one run; the medians are compared, and the
peak memory is the process's own (its maxrss from wait4).

  item 5: `tuflash --run 5 --no-check` (the item as the menu runs it) against the bare C
    decoder of bench/bare_decoder.c and against objcopy (-I ihex -O binary --gap-fill 0xff),
    on three inputs made from 1 Mbyte of random data: a) 16-byte records, b) 4-byte
    records, c) eight files of 128 Kbyte (objcopy gets them joined into one); every image
    must equal the bare decoder's;
  the demonstration: `tuflash --run 5` (HEX files checked first) on examples/, against
    objcopy on DEMO.HEX;
  start-up: `tuflash --version` against /bin/true.

The C programs are compiled by the bench from bench/*.c (c_program).

    python3 bench/whole_process.py [ROUNDS]   (TUFLASH=path/to/tuflash to pick the binary)"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image_build  # noqa: E402
import tuflash_pty  # noqa: E402

BENCH = os.path.dirname(os.path.abspath(__file__))
MBYTE = 1 << 20


def c_program(name):
    """bench/NAME.c compiled with cc -O2 into build-bench/c/ (again when the source is
    newer); its path."""
    source = os.path.join(BENCH, name + ".c")
    out_dir = os.path.join(tuflash_pty.REPO, "build-bench", "c")
    target = os.path.join(out_dir, name)
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        os.makedirs(out_dir, exist_ok=True)
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", target, source], check=True)
    return target


def run(argv, cwd=None):
    """Runs `argv` to its end through bench/run_once.c; (wall seconds, CPU seconds, peak
    resident KiB). Fails on a non-zero exit status."""
    out = subprocess.run([c_program("run_once"), cwd or "."] + argv, check=True,
                         stdout=subprocess.PIPE).stdout.split()
    if int(out[3]) != 0:
        raise SystemExit("whole_process: %s ended with %s" % (" ".join(argv), out[3].decode()))
    return float(out[0]), float(out[1]), int(out[2])


def rounds(sides, count):
    """`sides` {name: (argv, cwd, before)}: `before()` runs untimed before each start (to
    remove an output). Runs them in turn, `count` rounds; {name: [(wall, cpu, kib)...]}."""
    results = {name: [] for name in sides}
    for _ in range(count):
        for name, (argv, cwd, before) in sides.items():
            if before:
                before()
            results[name].append(run(argv, cwd))
    return results


def median_ms(samples):
    return 1000 * statistics.median(s[0] for s in samples)


def median_cpu_ms(samples):
    return 1000 * statistics.median(s[1] for s in samples)


def remover(path):
    def remove():
        if os.path.exists(path):
            os.remove(path)
    return remove


def read(path):
    with open(path, "rb") as f:
        return f.read()


def item5_rows(count):
    tuflash = tuflash_pty.program("tuflash")
    bare = c_program("bare_decoder")
    objcopy = shutil.which("objcopy")
    if objcopy is None:
        raise SystemExit("whole_process: objcopy not found (binutils)")
    data = random.Random(5).randbytes(MBYTE)
    rows = []
    peak = None
    for key, name, files, joined, _ in image_build.inputs(data):
        work = tempfile.mkdtemp(prefix="tuflash-bench-item5-")
        try:
            for file, text in files.items():
                with open(os.path.join(work, file), "wb") as f:
                    f.write(text)
            with open(os.path.join(work, "BENCH.DAT"), "w") as f:
                f.write(image_build.parameters(files))
            with open(os.path.join(work, "JOINED.HEX"), "wb") as f:
                f.write(joined)
            out = {side: os.path.join(work, side + ".BIN") for side in ("IMAGE", "BARE", "OBJ")}
            results = rounds({
                "tuflash": ([tuflash, "--run", "5", "--no-check", "BENCH.DAT"], work,
                            remover(out["IMAGE"])),
                "bare": ([bare, out["BARE"]] + [os.path.join(work, f) for f in files], None,
                         remover(out["BARE"])),
                "objcopy": ([objcopy, "-I", "ihex", "-O", "binary", "--gap-fill", "0xff",
                             os.path.join(work, "JOINED.HEX"), out["OBJ"]], None,
                            remover(out["OBJ"])),
            }, count)
            expected = read(out["BARE"])
            theirs = read(out["OBJ"])
            theirs += b"\xff" * (MBYTE - len(theirs))
            if read(out["IMAGE"]) != expected or theirs != expected or len(expected) != MBYTE:
                raise SystemExit("whole_process (%s): the images differ" % key)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        t, b, o = (median_ms(results[s]) for s in ("tuflash", "bare", "objcopy"))
        figure = "item 5, %s) %s" % (key, name)
        rows.append(tuflash_pty.Row(figure + ", against the bare decoder", t, "ms",
                                    "bare C %.2f ms" % b, t / b, "<= 1.3"))
        rows.append(tuflash_pty.Row(figure + ", against objcopy", t, "ms",
                                    "objcopy %.2f ms" % o, t / o, "<= 0.25"))
        # The time includes what the disk takes for the image to be safe before it takes
        # its name (tuflash's fsync, which the others do not make); CPU leaves that out.
        tc, bc = median_cpu_ms(results["tuflash"]), median_cpu_ms(results["bare"])
        rows.append(tuflash_pty.Row("  CPU of the same against the bare decoder", tc, "ms",
                                    "bare C %.2f ms" % bc, tc / bc))
        if key == "a":
            peak = max(s[2] for s in results["tuflash"])
    rows.append(tuflash_pty.Row("peak memory, item 5 (a), whole process", peak / 1024, "MiB",
                                "goal 3 MiB", peak / 1024 / 3, "<= 1"))
    return rows


def demo_rows(count):
    tuflash = tuflash_pty.program("tuflash")
    objcopy = shutil.which("objcopy")
    work = tempfile.mkdtemp(prefix="tuflash-bench-demo-")
    try:
        for name in ("DEMO.DAT", "DEMO.HEX"):
            shutil.copy(os.path.join(tuflash_pty.REPO, "examples", name), work)
        results = rounds({
            "tuflash": ([tuflash, "--run", "5", "DEMO.DAT"], work,
                        remover(os.path.join(work, "DEMO.BIN"))),
            "objcopy": ([objcopy, "-I", "ihex", "-O", "binary", "--gap-fill", "0xff",
                         os.path.join(work, "DEMO.HEX"), os.path.join(work, "OBJ.BIN")], None,
                        remover(os.path.join(work, "OBJ.BIN"))),
        }, count)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    t, o = median_ms(results["tuflash"]), median_ms(results["objcopy"])
    return [tuflash_pty.Row("--run 5 of the demonstration (17 KB of HEX)", t, "ms",
                            "objcopy %.2f ms" % o, t / o, "<= 1")]


def startup_rows(count):
    tuflash = tuflash_pty.program("tuflash")
    true = shutil.which("true") or "/bin/true"
    results = rounds({"tuflash": ([tuflash, "--version"], None, None),
                      "true": ([true], None, None)}, count)
    t, r = median_ms(results["tuflash"]), median_ms(results["true"])
    peak = max(s[2] for s in results["tuflash"])
    return [tuflash_pty.Row("start-up: tuflash --version", t, "ms", "/bin/true %.2f ms" % r,
                            t / r, "<= 1.5"),
            tuflash_pty.Row("  peak memory of tuflash --version", peak / 1024, "MiB", "", None)]


def measure(count=11):
    return item5_rows(count) + demo_rows(count) + startup_rows(5 * count)


if __name__ == "__main__":
    tuflash_pty.print_table(measure(int(sys.argv[1]) if len(sys.argv) > 1 else 11))
