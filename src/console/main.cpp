// Program entry: start-up and shut-down around the start menu loop (console/menu.h). It
// reads the command line, shows the start-up message, sets the defaults, has the
// parameter file read and opens the serial line (or the simulated T/U's) before the loop.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/menu.h"
#include "console/messages.h"
#include "host/posix_host.h"
#include "host/posix_terminal.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/paramfile.h"
#include "settings/run_state.h"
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

// Exactly one positional argument is the parameter file; its first 12 characters count.
void take_parfile(const std::vector<std::string>& positional) {
  rs.PARFILE.fill('\0');
  if (positional.size() != 1) return;
  std::strncpy(rs.PARFILE.data(), positional[0].c_str(), rs.PARFILE.size() - 1);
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
  bool serial_open = false;
  int status = kExitEnd;

  try {
    take_parfile(cl.positional);
    crt(44);
    set_defaults();
    serial_open = false;
    if (paramtext() != 0) {
      crt(rs.ERR);
      status = kExitParameterFile;
    } else {
      std::string port = cl.port;
      std::string error;
      bool device_ok = true;
      if (cl.sim) {
        sim = std::make_unique<sim::PtySim>();
        sim::SimConfig config;
        config.keep_record = false;  // a long run would keep every block in memory
        if (!sim->start(config, &error)) {
          device_ok = false;
        } else {
          port = sim->slave_path();
        }
      }
      if (device_ok) device_ok = posix_host.open_device(port, &error);
      if (!device_ok) {
        terminal.restore();
        std::fprintf(stderr, "%s\n", error.c_str());
        status = kExitDevice;
      } else {
        pc_v_rsinit();
        serial_open = true;
        menu_loop();
      }
    }
  } catch (const InputEnded&) {
    status = kExitInputEnded;
  }

  timer_stop();  // an input that ended mid-exchange may leave the tick running
  if (serial_open) pc_v_rsstop();
  host().show_cursor();
  terminal.restore();
  set_host(nullptr);
  return status;
}

}  // namespace tuflash

int main(int argc, char** argv) { return tuflash::tuflash_main(argc, argv); }
