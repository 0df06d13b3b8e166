// Many units at once, one worker process each (see unit_workers.h); POSIX only.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/unit_workers.h"
#include "base/write_all.h"
#include "console/report.h"
#include "console/scripted_run.h"
#include "console/startup.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_interrupted{false};
void on_interrupt(int /*sig*/) { g_interrupted = true; }

struct Unit {
  std::string name;    // the directory: the device's name, or simN
  std::string device;  // what the worker is given, or "simulated T/U"
  fs::path dir;
  pid_t pid = -1;
  int events = -1;  // the read end of the worker's events pipe
  std::string partial;
  int item = 0;
  int entry = 0, entries = 0;
  bool ended = false;  // its end event came
  int status = -1;
  int failed_item = 0, failed_code = 0;
  std::uint32_t full_check_sum = 0;
  Clock::time_point start, end;
  bool done = false;

  std::string result() const {
    if (!done) return "running";
    if (status == kExitEnd) return "ok";
    if (ended) {
      const char* how = status == kExitInterrupted ? "interrupted"
                        : status == kExitStopped   ? "stopped"
                                                   : "failed";
      return "item " + std::to_string(failed_item) + " " + how + ", message " +
             std::to_string(failed_code);
    }
    return "worker ended with status " + std::to_string(status) + " (see " + name + "/" +
           kScreenFile + ")";
  }
  double seconds() const { return std::chrono::duration<double>(end - start).count(); }
  static constexpr const char* kScreenFile = "tuflash.out";
};

// "/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3" -> "pts_3".
std::string unit_name(const std::string& device) {
  std::string name = device;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::string hex8(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string status_line(const Unit& u, const std::string& items) {
  std::string state;
  if (u.done) {
    state = u.result();
  } else if (u.item == 0) {
    state = "starting";
  } else {
    state = "item " + std::to_string(u.item);
    if (u.entries > 0 && (u.item == 2 || u.item == 4))
      state += ", entry " + std::to_string(u.entry) + " of " + std::to_string(u.entries);
  }
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %-10s %s", u.name.c_str(), items.c_str(), state.c_str());
  return line;
}

bool spawn_worker(Unit& u, const std::string& exe, const std::vector<std::string>& args,
                  std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string screen = (u.dir / Unit::kScreenFile).string();
  posix_spawn_file_actions_addopen(&actions, 1, screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The worker takes Ctrl-C itself (it stops its item); the default disposition again.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const int r = ::posix_spawn(&u.pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (r != 0) {
    ::close(fds[0]);
    *error = std::strerror(r);
    return false;
  }
  u.events = fds[0];
  u.start = Clock::now();
  return true;
}

void take_events(Unit& u, const char* data, std::size_t n) {
  u.partial.append(data, n);
  for (std::size_t eol; (eol = u.partial.find('\n')) != std::string::npos;) {
    const UnitEvent e = parse_unit_event(std::string_view(u.partial).substr(0, eol));
    u.partial.erase(0, eol + 1);
    switch (e.kind) {
      case UnitEvent::kItem:
        u.item = e.a;
        u.entry = u.entries = 0;
        break;
      case UnitEvent::kEntry:
        u.entry = e.a;
        u.entries = e.b;
        break;
      case UnitEvent::kEnd:
        u.ended = true;
        u.status = e.a;
        u.failed_item = e.b;
        u.failed_code = e.c;
        u.full_check_sum = e.full_check_sum;
        break;
      case UnitEvent::kNone:
        break;
    }
  }
}

void finish(Unit& u) {
  ::close(u.events);
  u.events = -1;
  int wstatus = 0;
  while (::waitpid(u.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const int exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!u.ended || u.status != exit_status) {
    u.ended = u.ended && u.status == exit_status;
    u.status = exit_status;
  }
  u.end = Clock::now();
  u.done = true;
}

// Shows the units: on a terminal one line each, drawn again in place; otherwise a line for
// each change.
class UnitLines {
 public:
  UnitLines(const std::vector<Unit>& units, std::string items, bool terminal)
      : units_(units), items_(std::move(items)), terminal_(terminal), shown_(units.size()) {
    if (terminal_) {
      for (const Unit& u : units_) put(status_line(u, items_) + "\n");
    }
  }
  void update() {
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const std::string line = status_line(units_[i], items_);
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
  static void put(const std::string& text) { write_all(STDOUT_FILENO, text.data(), text.size()); }
  const std::vector<Unit>& units_;
  std::string items_;
  bool terminal_;
  std::vector<std::string> shown_;
};

std::string summary(const std::vector<Unit>& units, const std::string& items) {
  char line[320];
  std::snprintf(line, sizeof line, "\n%-12s %-10s %-40s %-14s %s\n", "unit", "items", "result",
                "Full Check-Sum", "time");
  std::string text = line;
  for (const Unit& u : units) {
    const std::string sum = u.status == kExitEnd ? hex8(u.full_check_sum) : "-";
    std::snprintf(line, sizeof line, "%-12s %-10s %-40s %-14s %.1f s\n", u.name.c_str(),
                  items.c_str(), u.result().c_str(), sum.c_str(), u.seconds());
    text += line;
  }
  return text;
}

// The units and their directories beside the parameter file.
std::vector<Unit> units_of(const CommandLine& cl, const fs::path& parfile) {
  std::vector<Unit> units;
  const int count = cl.sim ? cl.sim_units : static_cast<int>(cl.ports.size());
  for (int i = 0; i < count; ++i) {
    Unit u;
    if (cl.sim) {
      u.name = "sim" + std::to_string(i + 1);
      u.device = "simulated T/U";
    } else {
      u.name = unit_name(cl.ports[static_cast<std::size_t>(i)]);
      u.device = fs::absolute(cl.ports[static_cast<std::size_t>(i)]).string();
    }
    u.dir = parfile.parent_path() / u.name;
    units.push_back(u);
  }
  return units;
}

void start_workers(std::vector<Unit>& units, const CommandLine& cl, const fs::path& parfile,
                   const std::string& listed) {
  std::error_code ec;
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  for (Unit& u : units) {
    fs::create_directories(u.dir, ec);
    std::vector<std::string> args = {"tuflash", "--run",     listed,        "--events-fd",
                                     "3",       "--sum-dir", u.dir.string()};
    if (cl.sim) {
      args.emplace_back("--sim");
    } else {
      args.insert(args.end(), {"--port", u.device});
    }
    if (!cl.trace.empty()) args.insert(args.end(), {"--trace", (u.dir / "trace.txt").string()});
    args.insert(args.end(), {"--", parfile.string()});
    std::string error;
    if (!spawn_worker(u, exe, args, &error)) {
      std::fprintf(stderr, "tuflash: cannot start the worker for %s: %s\n", u.name.c_str(),
                   error.c_str());
      u.status = kExitDevice;
      u.start = u.end = Clock::now();
      u.done = true;
    }
  }
}

// Reads the workers' events until every worker has ended, showing the units as they go.
void collect(std::vector<Unit>& units, UnitLines& lines) {
  bool interrupt_passed_on = false;
  for (;;) {
    // Ctrl-C at the terminal reaches the workers too; a SIGINT sent to this process alone
    // is passed on, so that every worker stops its item and reports.
    if (g_interrupted && !interrupt_passed_on) {
      interrupt_passed_on = true;
      for (const Unit& u : units) {
        if (!u.done) ::kill(u.pid, SIGINT);
      }
    }
    std::vector<pollfd> fds;
    std::vector<Unit*> owners;
    for (Unit& u : units) {
      if (u.events < 0) continue;
      fds.push_back({u.events, POLLIN, 0});
      owners.push_back(&u);
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR: Ctrl-C, look again
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        take_events(*owners[i], buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        finish(*owners[i]);
      }
    }
    lines.update();
  }
  lines.update();
}

// 0 when every unit succeeded; else Ctrl-C before ESC before a failure. Each unit that did
// not succeed is named on standard error.
int overall_status(const std::vector<Unit>& units) {
  int status = kExitEnd;
  for (const Unit& u : units) {
    if (u.status == kExitEnd) continue;
    const int unit_status =
        u.status == kExitInterrupted || u.status == kExitStopped ? u.status : kExitItemFailed;
    if (status == kExitEnd || unit_status == kExitInterrupted ||
        (unit_status == kExitStopped && status == kExitItemFailed))
      status = unit_status;
    std::fprintf(stderr, "tuflash: %s: %s\n", u.name.c_str(), u.result().c_str());
  }
  return g_interrupted ? kExitInterrupted : status;
}

void report_units(const std::vector<Unit>& units, const std::string& report,
                  const std::string& listed) {
  for (const Unit& u : units) {
    nlohmann::json line{{"unit", u.name},     {"device", u.device},
                        {"run", listed},      {"result", u.status == kExitEnd ? "ok" : u.result()},
                        {"status", u.status}, {"seconds", u.seconds()}};
    if (u.status == kExitEnd) line["full_check_sum"] = hex8(u.full_check_sum);
    if (u.ended && u.status != kExitEnd)
      line["failed"] = {{"item", u.failed_item}, {"message", u.failed_code}};
    line["directory"] = u.dir.string();
    append_report_line(report, line.dump());
  }
}

}  // namespace

int run_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one) {
  if (cl.positional.size() != 1) {
    std::fputs("tuflash: --run needs exactly one PARFILE\nTry 'tuflash --help'.\n", stderr);
    return kExitUsage;
  }
  std::vector<int> items;
  std::string why;
  parse_run_items(cl.run, &items, &why);
  const fs::path parfile = fs::absolute(cl.positional[0]);
  const std::string report = cl.report.empty() ? "" : fs::absolute(cl.report).string();

  // Item 5 once, here, before any worker reads the Write-Data file.
  if (std::find(items.begin(), items.end(), 5) != items.end()) {
    CommandLine one = cl;
    one.run = "5";
    one.ports.clear();
    one.port_given = false;
    one.sim = false;
    one.sim_units = 1;
    one.positional = {parfile.string()};
    const int status = run_one(one);
    if (status != kExitEnd) return status;
    items.erase(std::remove(items.begin(), items.end(), 5), items.end());
    if (items.empty()) return kExitEnd;
    std::fputs("\n", stdout);
  }
  const std::string listed = items_text(items);

  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);  // the workers stop; the parent collects them

  std::vector<Unit> units = units_of(cl, parfile);
  start_workers(units, cl, parfile, listed);
  UnitLines lines(units, listed, ::isatty(STDOUT_FILENO) == 1);
  collect(units, lines);
  std::fputs(summary(units, listed).c_str(), stdout);
  const int status = overall_status(units);
  if (!report.empty()) report_units(units, report, listed);
  return status;
}

}  // namespace tuflash
