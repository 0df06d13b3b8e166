// Program entry: reads the command line, picks the host (the POSIX one, with the serial
// device named by --port or the simulated T/U on a pseudo-terminal) and installs it, then
// runs the program (console/startup.h).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "console/host_options.h"
#include "console/messages.h"
#include "console/parameter_check.h"
#include "console/startup.h"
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

  HostOptionSettings option_settings;
  option_settings.progress = cl.progress;
  option_settings.trace = cl.trace;
  // Relative to where the tool was started, before a PARFILE directory moves the run.
  if (!cl.report.empty()) option_settings.report = std::filesystem::absolute(cl.report).string();
  option_settings.device = cl.sim ? std::string("simulated T/U") : cl.port;
  option_settings.screen_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  HostOptions options(option_settings, posix_host);
  set_host(&options.host());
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
    options.device_opened(port, opened, *error);
    return opened;
  };
  platform.restore_terminal = [&] { terminal.restore(); };
  const int status = run_tuflash(cl.positional, platform);
  set_host(nullptr);
  return status;
}

}  // namespace tuflash

int main(int argc, char** argv) { return tuflash::tuflash_main(argc, argv); }
