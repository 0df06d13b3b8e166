#!/usr/bin/env python3
"""The record store (--db): one unit run's transaction with 32 workers writing at once, on
a SQLite file and on a PostgreSQL server of its own on this machine (initdb and pg_ctl of
the Debian package, a Unix socket, as the postgres user when run as root), median against
5 ms (SQLite) and 10 ms (PostgreSQL); and `tuflash history` (the shipped binary) over a
store of 100 000 unit runs against 200 ms, the median of 5.

The transactions are timed by store_bench (src/store/store_bench_main.cpp), which records
unit runs through the store's own code, a process per worker.

    python3 bench/store.py     (TUFLASH=path/to/tuflash; store_bench is found beside it)"""

import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tuflash_pty  # noqa: E402

WORKERS = 32
RUNS_PER_WORKER = 50
HISTORY_RUNS = 100000


def store_bench():
    tuflash = os.environ.get("TUFLASH") or tuflash_pty.program("tuflash")
    build_dir = os.path.dirname(tuflash)
    subprocess.run(["cmake", "--build", build_dir, "--target", "store_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return tuflash, os.path.join(build_dir, "store_bench")


class Postgres:
    """A private server in a temporary directory, stopped and removed by close()."""

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise SystemExit("store: no PostgreSQL server (apt-get install postgresql)")
        self.bin = os.path.dirname(bins[-1])
        self.dir = tempfile.mkdtemp(prefix="tuflash-bench-pg-")
        if os.geteuid() == 0:
            shutil.chown(self.dir, "postgres", "postgres")
        self._as_server([self.bin + "/initdb", "-D", self.dir + "/data", "-A", "trust", "-U",
                         "tuflash", "--no-sync", "-E", "UTF8"])
        self._as_server([self.bin + "/pg_ctl", "-D", self.dir + "/data", "-w", "-l",
                         self.dir + "/server.log", "-o",
                         "-k %s -c listen_addresses= -c max_connections=100" % self.dir,
                         "start"])
        self.url = "postgresql://tuflash@/postgres?host=" + self.dir

    def _as_server(self, argv):
        if os.geteuid() == 0:
            argv = ["runuser", "-u", "postgres", "--"] + argv
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, cwd="/")

    def database(self, name):
        subprocess.run(["psql", self.url, "-qc", "CREATE DATABASE " + name], check=True,
                       stdout=subprocess.DEVNULL)
        return "postgresql://tuflash@/%s?host=%s" % (name, self.dir)

    def close(self):
        try:
            self._as_server([self.bin + "/pg_ctl", "-D", self.dir + "/data", "-m", "fast",
                             "-w", "stop"])
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


def transactions(bench, target):
    out = subprocess.run([bench, "record", target, str(WORKERS), str(RUNS_PER_WORKER)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def history_ms(tuflash, bench, target):
    subprocess.run([bench, "fill", target, "10", str(HISTORY_RUNS // 10)], check=True)
    times = []
    for _ in range(5):
        t0 = time.monotonic()
        subprocess.run([tuflash, "history", "--db", target], check=True,
                       stdout=subprocess.DEVNULL)
        times.append((time.monotonic() - t0) * 1000)
    return statistics.median(times)


def measure():
    tuflash, bench = store_bench()
    rows = []
    work = tempfile.mkdtemp(prefix="tuflash-bench-store-")
    pg = Postgres()
    try:
        for name, target, goal in (("SQLite", os.path.join(work, "runs.db"), 5.0),
                                   ("PostgreSQL", pg.database("runs"), 10.0)):
            t = transactions(bench, target)
            rows.append(tuflash_pty.Row(
                "store: a unit run's transaction, %s, %d workers (median; p95 %.2f, max %.0f ms)"
                % (name, WORKERS, t["p95_ms"], t["max_ms"]),
                t["median_ms"], "ms", "%.0f ms" % goal, t["median_ms"] / goal, "<= 1"))
        for name, target in (("SQLite", os.path.join(work, "history.db")),
                             ("PostgreSQL", pg.database("history"))):
            ms = history_ms(tuflash, bench, target)
            rows.append(tuflash_pty.Row(
                "store: tuflash history over %d unit runs, %s" % (HISTORY_RUNS, name), ms, "ms",
                "200 ms", ms / 200.0, "<= 1"))
    finally:
        pg.close()
        shutil.rmtree(work, ignore_errors=True)
    return rows


if __name__ == "__main__":
    tuflash_pty.print_table(measure())
