// Many units at once, one worker process each (see unit_workers.h); POSIX only.
#include "app/unit_workers_posix.h"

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

// The first stop signal that came while the workers ran (see StopSignals).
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

}  // namespace

StopSignals::StopSignals() {
  g_stop_signal = 0;
  sigset_t stop_set;
  sigemptyset(&stop_set);
  for (const int sig : kStopSignals) sigaddset(&stop_set, sig);
  ::sigprocmask(SIG_BLOCK, &stop_set, &unblocked_);
  // A signal the caller ignores (SIGHUP under nohup) stays ignored, here and in the
  // workers; SIGINT is this program's own to ignore.
  for (const int sig : kStopSignals) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    if (sig != SIGINT && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  wait_mask_ = unblocked_;
  for (const int sig : kStopSignals) sigdelset(&wait_mask_, sig);
}

StopSignals::~StopSignals() { ::sigprocmask(SIG_SETMASK, &unblocked_, nullptr); }

int StopSignals::caught() const { return g_stop_signal.load(); }

const char* StopSignals::name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

int StopSignals::exit_status(int sig, int otherwise) {
  switch (sig) {
    case SIGINT:
      return kExitInterrupted;
    case SIGTERM:
      return kExitTerminated;
    case SIGHUP:
      return kExitHungUp;
    default:
      return otherwise;
  }
}

namespace {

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

}  // namespace

void ScreenLines::show(const std::vector<std::string>& lines) {
  if (shown_.size() < lines.size()) {
    const std::size_t had = shown_.size();
    shown_.resize(lines.size());
    if (terminal_) {  // new lines below the others
      for (std::size_t i = had; i < lines.size(); ++i) {
        shown_[i] = fitted(lines[i]);
        put(shown_[i] + "\n");
      }
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = fitted(lines[i]);
    if (line == shown_[i]) continue;
    shown_[i] = line;
    if (terminal_) {
      const std::size_t up = shown_.size() - i;
      put("\x1b[" + std::to_string(up) + "A\r\x1b[2K" + line + "\x1b[" + std::to_string(up) +
          "B\r");
    } else {
      put(line + "\n");
    }
  }
}

std::string ScreenLines::fitted(std::string line) const {
  if (!terminal_) return line;
  winsize size{};
  const std::size_t columns =
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  if (line.size() >= columns) line.resize(columns - 1);
  return line;
}

void ScreenLines::put(const std::string& text) {
  write_all(STDOUT_FILENO, text.data(), text.size());
}

void signal_workers(const std::vector<Worker*>& units, int sig) {
  for (const Worker* u : units) {
    if (!u->done && u->pid > 0) ::kill(static_cast<pid_t>(u->pid), sig);
  }
}

bool wait_for_workers(const std::vector<Worker*>& units, int key_fd, int timeout_ms,
                      const sigset_t& wait_mask, const std::string& report,
                      const std::function<void(Worker&)>& ended) {
  std::vector<pollfd> fds;
  std::vector<std::pair<Worker*, LinePipe*>> owners;
  for (Worker* u : units) {
    for (LinePipe* pipe : {&u->events, &u->report}) {
      if (pipe->fd < 0) continue;
      fds.push_back({pipe->fd, POLLIN, 0});
      owners.emplace_back(u, pipe);
    }
  }
  if (key_fd >= 0) fds.push_back({key_fd, POLLIN, 0});
  if (fds.empty()) return false;
  timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
  if (::ppoll(fds.data(), fds.size(), timeout_ms < 0 ? nullptr : &timeout, &wait_mask) < 0)
    return false;  // EINTR: a signal
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (fds[i].revents == 0) continue;
    Worker& u = *owners[i].first;
    LinePipe& pipe = *owners[i].second;
    if (&pipe == &u.events) {
      read_lines(pipe, [&](std::string_view line) { take_event(u, line); });
    } else {
      read_lines(pipe, [&](std::string_view line) { take_report_line(u, line, report); });
    }
    if (u.events.fd < 0 && u.report.fd < 0 && !u.done) {
      finish(u);
      ended(u);
    }
  }
  return key_fd >= 0 && fds.back().revents != 0;
}

namespace {

// Reads the workers' events (and report lines) until every worker has ended, showing the
// units as they go; each unit's report line follows as it ends. A stop signal is passed on
// to every worker as SIGINT, so that each stops its item and reports; again every 250 ms
// to a worker that has not ended, in case it came before the worker could take it.
// Returns the stop signal that came, or 0.
int collect(std::vector<Worker>& units, const StopSignals& signals, const std::string& report,
            const std::string& listed, bool terminal) {
  std::vector<Worker*> all;
  all.reserve(units.size());
  for (Worker& u : units) all.push_back(&u);
  const std::size_t width = name_width(units, 12);
  const auto lines_now = [&] {
    std::vector<std::string> lines;
    lines.reserve(units.size());
    for (const Worker& u : units) lines.push_back(status_line(u, listed, width));
    return lines;
  };
  ScreenLines lines(terminal);
  if (terminal) lines.show(lines_now());
  int stop_signal = 0;
  Clock::time_point next_pass_on{};
  for (;;) {
    if (stop_signal == 0) stop_signal = signals.caught();
    if (stop_signal != 0 && Clock::now() >= next_pass_on) {
      signal_workers(all, SIGINT);
      next_pass_on = Clock::now() + std::chrono::milliseconds(250);
    }
    if (std::all_of(units.begin(), units.end(), [](const Worker& u) { return u.done; })) break;
    wait_for_workers(all, -1, stop_signal != 0 ? 250 : -1, signals.wait_mask(), report,
                     [&](Worker& u) {
                       if (!report.empty()) report_unit(u, report, listed);
                     });
    lines.show(lines_now());
  }
  lines.show(lines_now());
  return stop_signal;
}

}  // namespace

bool start_worker(Worker& u, const std::vector<std::string>& args, bool with_report,
                  const sigset_t& mask) {
  std::error_code ec;
  static const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (spawn_worker(u, exe, args, with_report, mask, &u.start_error)) return true;
  std::fprintf(stderr, "tuflash: cannot start the worker for %s: %s\n", u.name.c_str(),
               u.start_error.c_str());
  u.status = kExitDevice;
  u.start = u.end = Clock::now();
  u.done = true;
  return false;
}

std::vector<std::string> posix_worker_args(const Worker& u, const CommandLine& cl,
                                           const fs::path& parfile, const std::string& listed,
                                           bool with_report,
                                           const std::vector<std::string>& extra) {
  const std::string report = "/dev/fd/" + std::to_string(kWorkerReportFd);
  return worker_command(u, cl, parfile, listed, std::to_string(kWorkerEventsFd),
                        with_report ? report : "", extra);
}

UnitPorts posix_unit_ports() {
  UnitPorts ports;
  ports.apart = ports_apart;
  ports.device = [](const std::string& port) { return fs::absolute(port).string(); };
  return ports;
}

int run_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one) {
  UnitsRun run;
  const int prepared = prepare_units(cl, run_one, posix_unit_ports(), &run);
  if (prepared != kUnitsGoOn) return prepared;
  const bool with_report = !run.report.empty();

  // The stop signals are blocked from here on but while the parent waits; the workers
  // start with the mask as it was.
  const StopSignals signals;
  for (Worker& u : run.units) {
    start_worker(u, posix_worker_args(u, cl, run.parfile, run.listed, with_report, {}), with_report,
                 signals.worker_mask());
    if (u.done && with_report) report_unit(u, run.report, run.listed);  // not started
  }
  const int stop_signal =
      collect(run.units, signals, run.report, run.listed, ::isatty(STDOUT_FILENO) == 1);
  return finish_units(run, stop_signal != 0 ? StopSignals::name(stop_signal) : nullptr,
                      StopSignals::exit_status(stop_signal, kExitEnd));
}

}  // namespace tuflash
