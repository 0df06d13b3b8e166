// The POSIX host for main: the serial device named by --port, or the simulated T/U on a
// pseudo-terminal; with --run on several units, one worker process each.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/host_factory.h"
#include "app/serial_ports.h"
#include "app/station.h"
#include "app/unit_keeping.h"
#include "app/unit_workers.h"
#include "observe/output_files.h"
#include "posix/posix_host.h"
#include "posix/posix_terminal.h"
#include "posix/screen_charset.h"
#include "say/messages.h"
#include "say/run_watch.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"
#include "sim/pty_sim.h"
#include "store/sql_connection.h"

namespace tuflash {

namespace {
void ignore_interrupt_and_pipe() {
  std::signal(SIGINT, SIG_IGN);   // Ctrl-C does not end the program
  std::signal(SIGPIPE, SIG_IGN);  // a vanished line is a write error, not a death
}

// --run: Ctrl-C stops the item that runs as ESC would, and the run ends with a status of
// its own. The foreground is the one to wake from its wait.
// Program-wide because the SIGINT handler sets it.
std::atomic<bool> g_interrupted{false};
// A station's worker: the station passes ESC on as SIGUSR1.
std::atomic<bool> g_escaped{false};
// Up once either of the two is: item 5's key test looks at this one alone.
std::atomic<bool> g_alarm{false};
void on_escape(int /*sig*/) {
  g_escaped = true;
  g_alarm = true;
}
pthread_t g_main_thread;
void on_interrupt(int sig) {
  g_interrupted = true;
  g_alarm = true;
  if (!::pthread_equal(::pthread_self(), g_main_thread)) ::pthread_kill(g_main_thread, sig);
}

void catch_interrupt() {
  g_main_thread = ::pthread_self();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // not restarted: the wait returns and the run looks at the flag
  ::sigaction(SIGINT, &action, nullptr);
}

// A worker of a run on many units (--events-fd) stops its item as on Ctrl-C when the
// parent ends, also when nothing could tell it (SIGKILL): the kernel sends SIGINT then.
// A parent that ended before that was asked for has left the events pipe without a
// reader. False: the parent is gone already.
bool stop_with_parent(int events_fd) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGINT);
#endif
  pollfd events{events_fd, 0, 0};
  return !(::poll(&events, 1, 0) == 1 && (events.revents & POLLERR) != 0);
}

int run_one_unit(CommandLine cl);
}  // namespace

int check_on_host(const std::vector<std::string>& positional) {
  ignore_interrupt_and_pipe();
  PosixHost no_terminal;
  return check_with(no_terminal, positional);
}

int run_on_host(const CommandLine& given) {
  ignore_interrupt_and_pipe();
  const bool many = !given.run.empty() && (given.ports.size() > 1 || given.sim_units > 1);
  if (given.station || many) {
    CommandLine cl = given;
    cl.db = absolute_store_target(cl.db);
    // The workers' command lines are for anyone to read: a password goes to them (and to
    // this process's own connections) through libpq's PGPASSWORD instead.
    std::string password;
    cl.db = store::target_without_password(cl.db, &password);
    if (!password.empty()) ::setenv("PGPASSWORD", password.c_str(), 1);
    // The store opened once before any unit runs: a server that cannot be reached refuses
    // the run, the schema is made once, the spool sent once; the workers open it again.
    if (!cl.db.empty() && !open_record_store(cl.db)) return kExitUsage;
    // Item 5, run here once for all units, is no unit run of its own.
    const auto run_here = [](CommandLine one) {
      one.db.clear();
      one.serial.clear();
      return run_one_unit(one);
    };
    return given.station ? run_station(cl, run_here) : run_units(cl, run_here);
  }
  return run_one_unit(given);
}

namespace {

int run_one_unit(CommandLine cl) {
  // The trace and the report asked for open before anything is shown or sent.
  if (std::string error; !output_files_open(cl.trace, cl.report, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitUsage;
  }
  // A device named relative to where the tool was started, before a parameter file with
  // a directory moves the run there.
  if (cl.port_given && cl.port.find('/') != std::string::npos) {
    cl.port = std::filesystem::absolute(cl.port).string();
  }

  // The record store: reached, and its spool sent, before anything is shown or sent.
  UnitKeeping keeping;
  if (!keeping.open(cl, cl.sim ? std::string("simulated T/U") : cl.run == "5" ? "none" : cl.port))
    return kExitUsage;

  set_screen_utf8(screen_shows_utf8());
  PosixTerminal terminal;
  PosixHost posix_host(terminal);
  std::string device = cl.sim ? std::string("simulated T/U") : cl.port;
  if (cl.run == "5") device = "none";  // item 5 alone opens no line
  const HostOptionSettings option_settings =
      host_option_settings(cl, device, ::isatty(STDOUT_FILENO) == 1);
  HostOptions options(option_settings, posix_host);
  std::unique_ptr<sim::PtySim> sim;

  std::vector<RunWatch*> watches = options.run_watches();
  ScriptedRunSettings run_settings;
  std::unique_ptr<ScriptedRunHost> run_host;
  Platform platform;
  if (!cl.run.empty()) {
    std::string ignored;
    parse_run_items(cl.run, &run_settings.items, &ignored);
    run_settings.keys_from_terminal = ::isatty(STDIN_FILENO) == 1;
    run_settings.interrupted = &g_interrupted;
    run_settings.report = option_settings.report;
    run_settings.device = device;
    if (!cl.sim && device != "none")
      run_settings.adapter = adapter_identity(describe_serial_port(device));
    run_settings.events_fd = cl.events_fd;
    run_settings.check_hex = !cl.no_check;
    run_settings.wait_for_unit = cl.wait_unit;
    run_settings.new_unit = cl.new_unit;
    run_settings.escaped = &g_escaped;
    run_settings.alarm = &g_alarm;
    run_host = std::make_unique<ScriptedRunHost>(options.host(), run_settings);
    catch_interrupt();
    if (cl.events_fd >= 0) {
      struct sigaction action {};
      action.sa_handler = on_escape;
      sigemptyset(&action.sa_mask);
      ::sigaction(SIGUSR1, &action, nullptr);
      sigset_t escape;  // a station starts its workers with it held
      sigemptyset(&escape);
      sigaddset(&escape, SIGUSR1);
      ::pthread_sigmask(SIG_UNBLOCK, &escape, nullptr);
    }
    if (cl.events_fd >= 0 && !stop_with_parent(cl.events_fd)) {
      std::fputs("tuflash: the run that started this one has ended; nothing was done\n", stderr);
      return kExitInterrupted;
    }
    keeping.attach(run_settings, watches);
    platform.run = [&](Unit& unit) {
      keeping.begin();
      return run_items(unit, run_settings, *run_host);
    };
    platform.needs_line = std::any_of(run_settings.items.begin(), run_settings.items.end(),
                                      [](int item) { return item != 5; });
  }

  platform.open_line = [&](std::string* error) {
    std::string port = cl.port;
    if (cl.sim) {
      sim = std::make_unique<sim::PtySim>();
      sim::SimConfig config;
      config.keep_record = false;  // a long run would keep every block in memory
      if (!sim->start(config, error)) return false;
      port = sim->slave_path();
    }
    const bool opened = posix_host.open_device(port, error);
    options.device_opened(port, opened, *error);
    return opened;
  };
  platform.restore_terminal = [&] { terminal.restore(); };
  // The unit works on the host in front of all the others.
  Unit unit(run_host ? static_cast<Host&>(*run_host) : options.host());
  const RunWatching watching(unit, watches);
  const int status = run_tuflash(unit, cl.positional, platform);
  return status;
}

}  // namespace

}  // namespace tuflash
