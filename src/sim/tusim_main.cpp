// tusim: the simulated T/U on a pseudo-terminal, for end-to-end tests and benchmarks. It
// prints the slave device on the first line of standard output for `tuflash --port`, then
// serves until SIGTERM or SIGINT (or the end of standard input with --exit-on-eof), and
// leaves the flash image in the --dump file. SIGUSR1 switches the T/U off, SIGUSR2 on again,
// as an operator does between two units on a test station.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/pty_sim.h"
#include "sim/tusim_options.h"

#ifndef TUFLASH_VERSION
#define TUFLASH_VERSION "unknown"  // CMake gives the project's version
#endif

namespace {

using tuflash::sim::Flash;

void save_or_complain(const Flash& flash, const std::string& path) {
  std::string error;
  if (!flash.save(path, &error)) std::fprintf(stderr, "tusim: %s\n", error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tuflash::sim;
  TusimOptions options;
  std::string error;
  if (!parse_tusim_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "tusim: %s\n%s", error.c_str(), kTusimUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kTusimUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tusim %s\n", TUFLASH_VERSION);
    return 0;
  }
  // Long runs would keep every data block otherwise.
  options.config.keep_record = false;

  Flash initial;
  if (!options.load_file.empty() && !initial.load(options.load_file, &error)) {
    std::fprintf(stderr, "tusim: %s\n", error.c_str());
    return 1;
  }

  // The signals are taken through a descriptor: blocked here, before the server thread
  // starts, so no thread gets them delivered.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  tuflash::UniqueFd signal_fd(signalfd(-1, &signals, SFD_CLOEXEC));
  if (signal_fd.get() < 0) {
    std::perror("tusim: signalfd");
    return 1;
  }

  PtySim sim;
  if (!options.dump_file.empty()) {
    const std::string path = options.dump_file;
    sim.set_flash_hook([path](const Flash& flash) { save_or_complain(flash, path); });
  }
  if (!sim.start(options.config, &error, &initial)) {
    std::fprintf(stderr, "tusim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", sim.slave_path().c_str());
  std::fflush(stdout);

  for (;;) {
    pollfd fds[2] = {{signal_fd.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int n = poll(fds, options.exit_on_eof ? 2 : 1, -1);
    if (n < 0) continue;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (read(signal_fd.get(), &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo == SIGUSR1 || info.ssi_signo == SIGUSR2) {
        sim.set_power(info.ssi_signo == SIGUSR2);
        continue;
      }
      break;
    }
    if (options.exit_on_eof && fds[1].revents != 0) {
      char buf[256];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  sim.stop();
  if (!options.dump_file.empty()) save_or_complain(sim.flash(), options.dump_file);
  return 0;
}
