// The POSIX host for main: the serial device named by --port, or the simulated T/U on a
// pseudo-terminal.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "app/host_factory.h"
#include "console/messages.h"
#include "console/startup.h"
#include "posix/posix_host.h"
#include "posix/posix_terminal.h"
#include "posix/screen_charset.h"
#include "sim/pty_sim.h"

namespace tuflash {

namespace {
void ignore_interrupt_and_pipe() {
  std::signal(SIGINT, SIG_IGN);   // Ctrl-C does not end the program
  std::signal(SIGPIPE, SIG_IGN);  // a vanished line is a write error, not a death
}
}  // namespace

int check_on_host(const std::vector<std::string>& positional) {
  ignore_interrupt_and_pipe();
  PosixHost no_terminal;
  return check_with(no_terminal, positional);
}

int run_on_host(const CommandLine& given) {
  ignore_interrupt_and_pipe();
  CommandLine cl = given;
  // A device named relative to where the tool was started, before a parameter file with
  // a directory moves the run there.
  if (cl.port_given && cl.port.find('/') != std::string::npos) {
    cl.port = std::filesystem::absolute(cl.port).string();
  }

  set_screen_utf8(screen_shows_utf8());
  PosixTerminal terminal;
  PosixHost posix_host(terminal);
  HostOptions options(host_option_settings(cl, cl.sim ? std::string("simulated T/U") : cl.port,
                                           ::isatty(STDOUT_FILENO) == 1),
                      posix_host);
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
