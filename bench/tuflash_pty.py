"""The real tuflash for the benchmarks, driven as an operator drives it: the operator's
terminal is one pseudo-terminal, the serial line another (whose master the bench reads and
answers as the T/U, or leaves silent) or the device of a separate tusim. Also what every
benchmark shares: where the programs are, the figures of the process from /proc, and the
one table the benchmarks print.

TUFLASH=build-win/tuflash.exe runs the Windows program under wine instead, in the prefix
that scripts/windows.sh made (or $WINEPREFIX), on its COM16; its CPU then includes the
wineserver's, which does the waiting for it.

Not a benchmark itself."""

import contextlib
import os
import pty
import select
import shutil
import signal
import subprocess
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

# The parameter file UNITS.DAT of the runs on many units and the station: 115200 bit/s, one
# write area of `area` bytes from IMAGE.BIN.
UNITS_PARAMETERS = "20:115200\n21:0\n22:1\n23:8\n60:NONE\n70:a:\\IMAGE.BIN\n63:0 %X\n"


def units_workspace(image, area, prefix):
    """A new directory with UNITS.DAT and a copy of `image` as IMAGE.BIN; its path."""
    work = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(work, "UNITS.DAT"), "w") as f:
        f.write(UNITS_PARAMETERS % area)
    shutil.copy(image, os.path.join(work, "IMAGE.BIN"))
    return work


@contextlib.contextmanager
def paced_tusims(count, pace_bps):
    """`count` tusims that read no faster than `pace_bps`; their devices, until the block
    ends (then they are stopped)."""
    sims = [subprocess.Popen([program("tusim"), "--pace-bps", str(pace_bps)],
                             stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            for _ in range(count)]
    try:
        yield [s.stdout.readline().decode().strip() for s in sims]
    finally:
        for s in sims:
            s.terminate()
        for s in sims:
            s.wait()


MENU_PROMPT = b"Select Number"
ESC_PROMPT = b"(Return to Menu with ESC key.)"


def program(name):
    """The built program `name` (tuflash, tusim): $TUFLASH / $TUSIM, else build/."""
    path = os.environ.get(name.upper(), os.path.join(REPO, "build", name))
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise SystemExit("no %s at %s (build it, or set %s)" % (name, path, name.upper()))
    return path


def build_release(build_dir):
    """Builds tuflash and tusim optimised into `build_dir` (tests off); points $TUFLASH and
    $TUSIM there."""
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTUFLASH_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    jobs = str(min(6, os.cpu_count() or 2))  # a machine that others build on too
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "tuflash", "tusim"],
                   check=True, stdout=subprocess.DEVNULL)
    os.environ["TUFLASH"] = os.path.join(build_dir, "tuflash")
    os.environ["TUSIM"] = os.path.join(build_dir, "tusim")


# --- the process, from /proc ---------------------------------------------------------------

def cpu_seconds(pid):
    """User and system CPU seconds of the process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu_ns(pid):
    """CPU nanoseconds of each thread of the process so far: {thread id: ns}. Finer than
    cpu_seconds, but a thread that ends between two looks takes its time with it."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[tid] = int(f.read().split()[0])
        except OSError:
            pass
    return times


def cpu_ns_between(before, after):
    """CPU nanoseconds spent between two thread_cpu_ns looks by the threads seen in both."""
    return sum(after[t] - before[t] for t in after if t in before)


def write_calls(pid):
    """write(2) and the like made by the process so far (all its descriptors)."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    return 0


def peak_rss_kib(pid):
    """The largest resident set of the process since it started or since reset_peak."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Starts the peak resident set again from what is resident now."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


# --- tuflash.exe under wine ----------------------------------------------------------------

WINE_DIR = os.path.join(REPO, "build-wine")


def wine_command(binary, port):
    """The environment and command line that run tuflash.exe under wine on COM16, whose
    link is pointed at `port`."""
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.setdefault("WINEPREFIX", os.path.join(WINE_DIR, "prefix"))
    env.pop("DISPLAY", None)
    link = os.path.join(WINE_DIR, "com", "com16")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(port, link)
    return env, ["wine", binary, "--port", "COM16", "BENCH.DAT"]


def wineserver_pids(prefix):
    """The wineserver of the wine prefix `prefix`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if b"wineserver" not in f.read():
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("WINEPREFIX=%s" % prefix).encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


# --- tuflash on a terminal -----------------------------------------------------------------

class Session:
    """tuflash in a directory of its own with a terminal of its own. The serial line is a
    pseudo-terminal whose master `line_master` plays the T/U (silent unless the bench
    answers), or `port` when given (a tusim's device)."""

    def __init__(self, parameters=None, files=None, txtime=10, more_parameters="", port=None):
        self.dir = tempfile.mkdtemp(prefix="tuflash-bench-")
        if parameters is None:
            parameters = PARAMETERS.format(txtime=txtime) + more_parameters
        with open(os.path.join(self.dir, "BENCH.DAT"), "w") as f:
            f.write(parameters)
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        self.line_master = self.line_slave = None
        if port is None:
            self.line_master, self.line_slave = os.openpty()
            port = os.ttyname(self.line_slave)
        binary = program("tuflash")
        env, argv = None, [binary, "--port", port, "BENCH.DAT"]
        self.wine_prefix = None
        if binary.endswith(".exe"):
            env, argv = wine_command(binary, port)
            self.wine_prefix = env["WINEPREFIX"]
        pid, self.term = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            if env is None:
                os.execv(binary, argv)
            os.execvpe(argv[0], argv, env)
        self.pid = pid
        # The slave stays open here too, so the line keeps its settings if tuflash reopens
        # it; tuflash's exclusive open does not mind a descriptor opened before.
        self.screen = b""

    def path(self, name):
        return os.path.join(self.dir, name)

    def _read(self, fds, timeout, on_line):
        ready, _, _ = select.select(fds, [], [], max(timeout, 0))
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            now = time.perf_counter()
            if fd == self.term:
                if not data:
                    raise RuntimeError("tuflash ended; screen: %r" % self.screen[-300:])
                self.screen += data
            elif on_line is not None:
                on_line(data, now)
        return ready

    def _fds(self):
        return [self.term] + ([self.line_master] if self.line_master is not None else [])

    def pump(self, seconds, on_line=None):
        """Reads the screen and the line for `seconds`; the line's bytes go to on_line(data,
        time) as they come."""
        end = time.perf_counter() + seconds
        while True:
            left = end - time.perf_counter()
            if left <= 0:
                return
            self._read(self._fds(), left, on_line)

    def wait_for(self, needle, timeout=10.0, on_line=None, since=None):
        """Reads until `needle` appears in what the screen shows from now on (or from
        position `since` of `screen`); returns the moment the read that brought it
        returned."""
        start = len(self.screen) if since is None else since + len(needle)
        end = time.perf_counter() + timeout
        while needle not in self.screen[max(0, start - len(needle)):]:
            left = end - time.perf_counter()
            if left <= 0:
                raise TimeoutError("no %r on the screen; it shows %r"
                                   % (needle, self.screen[-300:]))
            self._read(self._fds(), left, on_line)
        return time.perf_counter()

    def type(self, text):
        os.write(self.term, text)

    def _pids(self):
        """tuflash, and under wine the wineserver that does its waiting."""
        return [self.pid] + (wineserver_pids(self.wine_prefix) if self.wine_prefix else [])

    def cpu_seconds(self):
        return sum(cpu_seconds(p) for p in self._pids())

    def thread_cpu_ns(self):
        times = {}
        for p in self._pids():
            times.update(thread_cpu_ns(p))
        return times

    def write_calls(self):
        return write_calls(self.pid)

    def peak_rss_kib(self):
        return peak_rss_kib(self.pid)

    def reset_peak(self):
        reset_peak(self.pid)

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
            if fd is not None:
                os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the table -----------------------------------------------------------------------------

class Row:
    """One figure: its value, what it is held against (a measured reference or a goal) and
    the ratio of the two; `goal` says which ratios pass ("<= 0.5"), None for a figure that
    is only reported."""

    def __init__(self, figure, value, unit, reference, ratio, goal=None):
        self.figure, self.value, self.unit = figure, value, unit
        self.reference, self.ratio, self.goal = reference, ratio, goal

    def met(self):
        if self.goal is None or self.ratio is None:
            return None
        op, limit = self.goal.split()
        return self.ratio <= float(limit) if op == "<=" else abs(self.ratio - 1) <= float(limit)


def number(v):
    if v is None:
        return "-"
    if abs(v) >= 100:
        return "%.0f" % v
    if abs(v) >= 10:
        return "%.1f" % v
    if abs(v) >= 0.1:
        return "%.3f" % v
    return "%.4f" % v


def print_table(rows):
    head = ("figure", "value", "reference", "ratio", "goal")
    lines = []
    for r in rows:
        met = r.met()
        goal = "" if r.goal is None else r.goal + (" ok" if met else " MISSED")
        ratio = "-" if r.ratio is None else "%.4f" % r.ratio
        lines.append((r.figure, ("%s %s" % (number(r.value), r.unit)).strip(), r.reference,
                      ratio, goal))
    widths = [max(len(x[i]) for x in lines + [head]) for i in range(len(head))]
    fmt = "  ".join("%%-%ds" % w for w in widths)
    print((fmt % head).rstrip())
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print((fmt % line).rstrip())
