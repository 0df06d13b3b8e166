// Program entry: reads the command line, picks the host (the POSIX one, with the serial
// device named by --port or the simulated T/U on a pseudo-terminal) and installs it, then
// runs the program (console/startup.h).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/startup.h"
#include "host/host.h"
#include "posix/posix_host.h"
#include "posix/posix_terminal.h"
#include "sim/pty_sim.h"

#ifndef TUFLASH_VERSION
#define TUFLASH_VERSION "unknown"  // CMake gives the project's version
#endif

namespace tuflash {

namespace {

constexpr const char* kUsage =
    "usage: tuflash [--port DEVICE] [--sim] PARFILE\n"
    "\n"
    "Programs the flash memory of a T/U over a serial line, driven from a start menu.\n"
    "PARFILE is the parameter file (its extension is replaced by DAT).\n"
    "\n"
    "  --port DEVICE  serial device that plays COM1 (default /dev/ttyS0)\n"
    "  --sim          run against the built-in simulated T/U on a pseudo-terminal\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n";

struct CommandLine {
  std::string port = "/dev/ttyS0";
  bool sim = false;
  std::vector<std::string> positional;
};

// Parses the host options; returns -1 to go on, else the exit status.
int parse_command_line(int argc, char** argv, CommandLine& cl) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      cl.positional.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitEnd;
    } else if (arg == "--version") {
      std::printf("tuflash %s\n", TUFLASH_VERSION);
      return kExitEnd;
    } else if (arg == "--sim") {
      cl.sim = true;
    } else if (arg == "--port" || arg.substr(0, 7) == "--port=") {
      if (arg == "--port" && i + 1 < argc) {
        cl.port = argv[++i];
      } else {
        cl.port = arg == "--port" ? "" : std::string(arg.substr(7));
      }
      if (cl.port.empty()) {
        std::fputs("tuflash: --port needs a device\n", stderr);
        return kExitUsage;
      }
    } else {
      std::fprintf(stderr, "tuflash: unknown option %s\n%s", argv[i], kUsage);
      return kExitUsage;
    }
  }
  return -1;
}

}  // namespace

int tuflash_main(int argc, char** argv) {
  std::signal(SIGINT, SIG_IGN);   // Ctrl-C does not end the program
  std::signal(SIGPIPE, SIG_IGN);  // a vanished line is a write error, not a death

  CommandLine cl;
  if (const int status = parse_command_line(argc, argv, cl); status >= 0) return status;

  PosixTerminal terminal;
  PosixHost posix_host(terminal);
  set_host(&posix_host);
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
    return posix_host.open_device(port, error);
  };
  platform.restore_terminal = [&] { terminal.restore(); };
  const int status = run_tuflash(cl.positional, platform);
  set_host(nullptr);
  return status;
}

}  // namespace tuflash

int main(int argc, char** argv) { return tuflash::tuflash_main(argc, argv); }
