// Program entry: reads the command line, picks the host (the POSIX one, with the serial
// device named by --port or the simulated T/U on a pseudo-terminal) and installs it, then
// runs the program (console/startup.h).
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/dos_name.h"
#include "console/line_tap.h"
#include "console/messages.h"
#include "console/parameter_check.h"
#include "console/progress.h"
#include "console/report.h"
#include "console/run_watch.h"
#include "console/startup.h"
#include "console/trace.h"
#include "host/host.h"
#include "posix/posix_host.h"
#include "posix/posix_terminal.h"
#include "posix/screen_charset.h"
#include "sim/pty_sim.h"

#ifndef TUFLASH_VERSION
#define TUFLASH_VERSION "unknown"  // CMake gives the project's version
#endif

namespace tuflash {

namespace {

// A progress line is drawn again at least every 250 ms: no wait is longer (in ticks).
constexpr std::uint32_t kProgressWaitTicks = 242;

// Where a failed file open is told: the trace and the report of the run, when there are.
Trace* g_trace = nullptr;
Report* g_report = nullptr;

void file_failed(std::string_view dos_name, const char* what, int error) {
  const std::string text =
      "cannot open " + std::string(dos_name) + " for " + what + ": " + std::strerror(error);
  if (g_trace != nullptr) g_trace->event(text);
  if (g_report != nullptr) g_report->host_failure(text);
}

// --check: the report on standard output, no terminal taken over, no line opened.
int check(const std::vector<std::string>& positional) {
  if (positional.size() != 1) {
    std::fputs("tuflash: --check needs exactly one PARFILE\nTry 'tuflash --help'.\n", stderr);
    return kExitUsage;
  }
  PosixHost no_terminal;  // no key comes: nothing stops the reading half-way
  set_host(&no_terminal);
  take_parfile(positional);
  const CheckReport report = check_parameters();
  std::fputs(format_check(report).c_str(), stdout);
  set_host(nullptr);
  return report.status();
}

}  // namespace

int tuflash_main(int argc, char** argv) {
  std::signal(SIGINT, SIG_IGN);   // Ctrl-C does not end the program
  std::signal(SIGPIPE, SIG_IGN);  // a vanished line is a write error, not a death

  CommandLine cl;
  const ParseResult parsed = parse_command_line(argc, argv, TUFLASH_VERSION, cl);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (parsed.exit_status >= 0) return parsed.exit_status;
  if (cl.check) return check(cl.positional);
  // A device named relative to where the tool was started, before a parameter file with
  // a directory moves the run there.
  if (cl.port_given && cl.port.find('/') != std::string::npos) {
    cl.port = std::filesystem::absolute(cl.port).string();
  }

  set_screen_utf8(screen_shows_utf8());
  PosixTerminal terminal;
  PosixHost posix_host(terminal);

  // The host options watch the line through a tap in front of the host; without them the
  // host is installed as it is.
  std::vector<LineObserver*> observers;
  std::unique_ptr<Trace> trace;
  if (!cl.trace.empty()) {
    trace = std::make_unique<Trace>();
    std::string error;
    if (trace->open(cl.trace, &error)) {
      observers.push_back(trace.get());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      trace.reset();
    }
  }
  std::unique_ptr<Progress> progress;
  if (cl.progress) {
    progress = std::make_unique<Progress>(::isatty(STDOUT_FILENO) == 1);
    observers.push_back(progress.get());
    add_run_watch(progress.get());
  }
  std::unique_ptr<Report> report;
  if (!cl.report.empty()) {
    // Relative to where the tool was started, before a PARFILE directory moves the run.
    report = std::make_unique<Report>(std::filesystem::absolute(cl.report).string(),
                                      cl.sim ? std::string("simulated T/U") : cl.port);
    add_run_watch(report.get());
  }
  g_trace = trace.get();
  g_report = report.get();
  if (trace || report) set_file_failure_hook(file_failed);
  std::unique_ptr<TapHost> tap;
  if (!observers.empty()) {
    tap = std::make_unique<TapHost>(posix_host, observers);
    if (progress) tap->set_longest_wait(kProgressWaitTicks);
    set_host(tap.get());
  } else {
    set_host(&posix_host);
  }
  std::unique_ptr<sim::PtySim> sim;

  Platform platform;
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
    if (trace) trace->event(opened ? "device " + port + " opened" : *error);
    return opened;
  };
  platform.restore_terminal = [&] { terminal.restore(); };
  const int status = run_tuflash(cl.positional, platform);
  if (progress) remove_run_watch(progress.get());
  if (report) remove_run_watch(report.get());
  set_file_failure_hook(nullptr);
  g_trace = nullptr;
  g_report = nullptr;
  set_host(nullptr);
  return status;
}

}  // namespace tuflash

int main(int argc, char** argv) { return tuflash::tuflash_main(argc, argv); }
