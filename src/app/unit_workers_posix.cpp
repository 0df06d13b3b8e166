// Many units at once, one worker process each (see unit_workers.h); POSIX only.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/unit_runs.h"
#include "app/unit_workers.h"
#include "base/write_all.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;
using Clock = Worker::Clock;

// The signals that stop a run on many units, and the first of them that came while the
// workers ran. Blocked but while the parent waits for its workers (ppoll), so that none
// comes between a look at the flag and the wait.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_stop_signal{0};
void on_stop_signal(int sig) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, sig);
}

// A worker's descriptors as it sees them: its events, and its report lines when the
// parent keeps a report.
constexpr int kWorkerEventsFd = 3;
constexpr int kWorkerReportFd = 4;

// What makes two --port one device: the device number of a device file, the identity of
// another file, and the resolved name of one that does not exist (yet).
std::string device_identity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode)) return "c" + std::to_string(st.st_rdev);
    if (S_ISBLK(st.st_mode)) return "b" + std::to_string(st.st_rdev);
    return "f" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(name), ec);
  return "p" + (ec ? fs::absolute(name).lexically_normal() : resolved).string();
}

// False, with the two names, when two of `ports` name one device.
bool ports_apart(const std::vector<std::string>& ports, std::string* error) {
  std::vector<std::string> ids;
  ids.reserve(ports.size());
  for (const std::string& port : ports) ids.push_back(device_identity(port));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (ids[i] != ids[j]) continue;
      *error = "--port " + ports[j] + " and --port " + ports[i] + " name one device";
      return false;
    }
  }
  return true;
}

// A pipe whose ends lie above the descriptors a worker is given, so that handing them
// over (dup2) never overwrites one with the other. Both ends close on exec.
bool worker_pipe(int fds[2], std::string* error) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
  if (fds[0] < 0 || fds[1] < 0) {
    *error = std::strerror(errno);
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
    }
    return false;
  }
  return true;
}

// Starts the worker with `args`: standard input from /dev/null, its screens and standard
// error into its directory's screen file, the events pipe (and the report pipe) on the
// descriptors above, the signal mask `mask`.
bool spawn_worker(Worker& u, const std::string& exe, const std::vector<std::string>& args,
                  bool with_report, const sigset_t& mask, std::string* error) {
  int events[2] = {-1, -1};
  int report[2] = {-1, -1};
  if (!worker_pipe(events, error)) return false;
  if (with_report && !worker_pipe(report, error)) {
    ::close(events[0]);
    ::close(events[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string screen = (u.dir / kScreenFile).string();
  posix_spawn_file_actions_addopen(&actions, 1, screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, events[1], kWorkerEventsFd);  // clears close-on-exec
  if (with_report) posix_spawn_file_actions_adddup2(&actions, report[1], kWorkerReportFd);
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The worker takes Ctrl-C itself (it stops its item) and SIGPIPE as it would alone; the
  // stop signals are not blocked there.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int r = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(events[1]);
  if (with_report) ::close(report[1]);
  if (r != 0) {
    ::close(events[0]);
    if (with_report) ::close(report[0]);
    *error = std::strerror(r);
    return false;
  }
  u.pid = pid;
  u.events.fd = events[0];
  u.report.fd = with_report ? report[0] : -1;
  u.start = Clock::now();
  return true;
}

// Reads what the pipe has; each whole line goes to `take`. False at its end (or when it
// cannot be read), and the descriptor is closed.
bool read_lines(LinePipe& pipe, const std::function<void(std::string_view)>& take) {
  char buf[4096];
  const ssize_t n = ::read(pipe.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    ::close(pipe.fd);
    pipe.fd = -1;
    return false;
  }
  take_lines(pipe, std::string_view(buf, static_cast<std::size_t>(n)), take);
  return true;
}

// The worker has closed its pipes: it has ended, or is about to.
void finish(Worker& u) {
  int wstatus = 0;
  while (::waitpid(static_cast<pid_t>(u.pid), &wstatus, 0) < 0 && errno == EINTR) {
  }
  u.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  const int exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + u.signal;
  u.ended = u.ended && u.status == exit_status;
  u.status = exit_status;
  u.end = Clock::now();
  u.done = true;
}

// Shows the units: on a terminal one line each, drawn again in place (cut to the width of
// the terminal, so that no line wraps and moves the others); otherwise a line for each
// change.
class UnitLines {
 public:
  UnitLines(const std::vector<Worker>& units, std::string items, bool terminal)
      : units_(units),
        items_(std::move(items)),
        terminal_(terminal),
        width_(name_width(units, 12)),
        shown_(units.size()) {
    if (terminal_) {
      for (const Worker& u : units_) put(fitted(status_line(u, items_, width_)) + "\n");
    }
  }
  void update() {
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const std::string line = fitted(status_line(units_[i], items_, width_));
      if (line == shown_[i]) continue;
      shown_[i] = line;
      if (terminal_) {
        const std::size_t up = units_.size() - i;
        put("\x1b[" + std::to_string(up) + "A\r\x1b[2K" + line + "\x1b[" + std::to_string(up) +
            "B\r");
      } else {
        put(line + "\n");
      }
    }
  }

 private:
  std::string fitted(std::string line) const {
    if (!terminal_) return line;
    winsize size{};
    const std::size_t columns =
        ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    if (line.size() >= columns) line.resize(columns - 1);
    return line;
  }
  static void put(const std::string& text) { write_all(STDOUT_FILENO, text.data(), text.size()); }
  const std::vector<Worker>& units_;
  std::string items_;
  bool terminal_;
  std::size_t width_;
  std::vector<std::string> shown_;
};

// The workers that have not ended stop their items, as on Ctrl-C.
void pass_on_stop(const std::vector<Worker>& units) {
  for (const Worker& u : units) {
    if (!u.done && u.pid > 0) ::kill(static_cast<pid_t>(u.pid), SIGINT);
  }
}

// The workers' pipes that are still open, to wait on, with the unit of each.
void open_pipes(std::vector<Worker>& units, std::vector<pollfd>* fds,
                std::vector<std::pair<Worker*, LinePipe*>>* owners) {
  for (Worker& u : units) {
    for (LinePipe* pipe : {&u.events, &u.report}) {
      if (pipe->fd < 0) continue;
      fds->push_back({pipe->fd, POLLIN, 0});
      owners->emplace_back(&u, pipe);
    }
  }
}

// Reads the workers' events (and report lines) until every worker has ended, showing the
// units as they go; each unit's report line follows as it ends. A stop signal is passed on
// to every worker as SIGINT, so that each stops its item and reports; again every 250 ms
// to a worker that has not ended, in case it came before the worker could take it.
// Returns the stop signal that came, or 0.
int collect(std::vector<Worker>& units, UnitLines& lines, const sigset_t& wait_mask,
            const std::string& report, const std::string& listed) {
  int stop_signal = 0;
  Clock::time_point next_pass_on{};
  const auto take = [&](Worker& u, LinePipe& pipe) {
    if (&pipe == &u.events) {
      read_lines(pipe, [&](std::string_view line) { take_event(u, line); });
    } else {
      read_lines(pipe, [&](std::string_view line) { take_report_line(u, line, report); });
    }
    if (u.events.fd < 0 && u.report.fd < 0 && !u.done) {
      finish(u);
      if (!report.empty()) report_unit(u, report, listed);
    }
  };
  for (;;) {
    if (stop_signal == 0) stop_signal = g_stop_signal.load();
    if (stop_signal != 0 && Clock::now() >= next_pass_on) {
      pass_on_stop(units);
      next_pass_on = Clock::now() + std::chrono::milliseconds(250);
    }
    std::vector<pollfd> fds;
    std::vector<std::pair<Worker*, LinePipe*>> owners;
    open_pipes(units, &fds, &owners);
    if (fds.empty()) break;
    const timespec pass_on_again{0, 250'000'000};
    const timespec* timeout = stop_signal != 0 ? &pass_on_again : nullptr;
    if (::ppoll(fds.data(), fds.size(), timeout, &wait_mask) < 0) continue;  // EINTR: a signal
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) take(*owners[i].first, *owners[i].second);
    }
    lines.update();
  }
  lines.update();
  return stop_signal;
}

void start_workers(std::vector<Worker>& units, const CommandLine& cl, const fs::path& parfile,
                   const std::string& listed, const bool with_report, const sigset_t& mask) {
  std::error_code ec;
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  const std::string trace_name = fs::path(cl.trace).filename().string();
  for (Worker& u : units) {
    std::vector<std::string> args = {
        "tuflash",   "--run",           listed, "--events-fd", std::to_string(kWorkerEventsFd),
        "--sum-dir", u.sum_dir.string()};
    if (cl.sim) {
      args.emplace_back("--sim");
    } else {
      args.insert(args.end(), {"--port", u.device});
    }
    if (!cl.trace.empty()) args.insert(args.end(), {"--trace", (u.dir / trace_name).string()});
    if (with_report) {
      args.insert(args.end(), {"--report", "/dev/fd/" + std::to_string(kWorkerReportFd)});
    }
    args.insert(args.end(), {"--", parfile.string()});
    if (!spawn_worker(u, exe, args, with_report, mask, &u.start_error)) {
      std::fprintf(stderr, "tuflash: cannot start the worker for %s: %s\n", u.name.c_str(),
                   u.start_error.c_str());
      u.status = kExitDevice;
      u.start = u.end = Clock::now();
      u.done = true;
    }
  }
}

}  // namespace

int run_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one) {
  UnitsRun run;
  UnitPorts ports;
  ports.apart = ports_apart;
  ports.device = [](const std::string& port) { return fs::absolute(port).string(); };
  const int prepared = prepare_units(cl, run_one, ports, &run);
  if (prepared != kUnitsGoOn) return prepared;
  std::vector<Worker>& units = run.units;
  const std::string& report = run.report;
  const std::string& listed = run.listed;

  // The stop signals are blocked from here on but while the parent waits; the workers
  // start with the mask as it was. A signal the caller ignores (SIGHUP under nohup) stays
  // ignored, here and in the workers; SIGINT is this program's own to ignore.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  for (const int sig : kStopSignals) sigaddset(&stop_set, sig);
  sigset_t unblocked;
  ::sigprocmask(SIG_BLOCK, &stop_set, &unblocked);
  for (const int sig : kStopSignals) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (sig != SIGINT && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  sigset_t wait_mask = unblocked;
  for (const int sig : kStopSignals) sigdelset(&wait_mask, sig);

  start_workers(units, cl, run.parfile, listed, !report.empty(), unblocked);
  for (const Worker& u : units) {
    if (u.done && !report.empty()) report_unit(u, report, listed);  // not started
  }
  UnitLines lines(units, listed, ::isatty(STDOUT_FILENO) == 1);
  const int stop_signal = collect(units, lines, wait_mask, report, listed);
  const char* stop_name = stop_signal == 0         ? nullptr
                          : stop_signal == SIGINT  ? "SIGINT"
                          : stop_signal == SIGTERM ? "SIGTERM"
                                                   : "SIGHUP";
  const int stop_status = stop_signal == SIGINT    ? kExitInterrupted
                          : stop_signal == SIGTERM ? kExitTerminated
                                                   : kExitHungUp;
  const int status = finish_units(run, stop_name, stop_status);
  ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  return status;
}

}  // namespace tuflash
