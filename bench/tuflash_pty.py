"""Runs the real tuflash for the serial benchmarks: the operator's terminal is one
pseudo-terminal, the serial line another whose master plays a T/U that never answers.

Shared by bench/cpu_wait and bench/tick_rate; not a benchmark itself."""

import os
import pty
import select
import signal
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Enough for the reader to accept the file; 30 (TXTIME) is filled in per benchmark.
PARAMETERS = """\
20:9600
21:0
22:1
23:8
30:{txtime}
"""


def tuflash_path():
    path = os.path.abspath(os.environ.get("TUFLASH", os.path.join(REPO, "build", "tuflash")))
    if not os.access(path, os.X_OK):
        raise SystemExit("no tuflash at %s (build it, or set TUFLASH)" % path)
    return path


class Session:
    """tuflash with a terminal of its own and a silent T/U on its serial line."""

    def __init__(self, txtime, more_parameters="", files=None):
        self.dir = tempfile.mkdtemp(prefix="tuflash-bench-")
        with open(os.path.join(self.dir, "BENCH.DAT"), "w") as f:
            f.write(PARAMETERS.format(txtime=txtime) + more_parameters)
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        self.line_master, line_slave = os.openpty()
        self.line_path = os.ttyname(line_slave)
        binary = tuflash_path()
        pid, self.term = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(binary, [binary, "--port", self.line_path, "BENCH.DAT"])
        self.pid = pid
        # The slave stays open here too, so the line keeps its settings if tuflash
        # reopens it; tuflash's exclusive open does not mind a descriptor opened before.
        self.line_slave = line_slave
        self.screen = b""

    def pump(self, seconds, on_line=None):
        """Reads the screen and the line for `seconds`; the line's bytes go to on_line(data,
        time) as they come."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.term, self.line_master], [], [], left)
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                now = time.monotonic()
                if fd == self.term:
                    self.screen += data
                elif on_line is not None:
                    on_line(data, now)

    def type(self, text):
        os.write(self.term, text)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])  # utime + stime
        return ticks / os.sysconf("SC_CLK_TCK")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for _ in range(50):
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        for fd in (self.term, self.line_master, self.line_slave):
            os.close(fd)
