// The host of the platform tuflash is built for: host_posix.cpp on Linux and other POSIX
// systems, host_win32.cpp on Windows (CMake builds the one that fits). main parses the
// command line; these pick the host, install it and run. What both do alike is here too.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "host/host.h"
#include "observe/host_options.h"

namespace tuflash {

// --check with this platform's host, without a terminal: the report on standard output.
int check_on_host(const std::vector<std::string>& positional);
// Installs this platform's host for `given`, runs the program and returns its exit status.
int run_on_host(const CommandLine& given);

// --check on `no_terminal`, a host that no key ever comes to (so nothing stops the reading
// half-way).
int check_with(Host& no_terminal, const std::vector<std::string>& positional);
// The host options that `cl` asks for; `device` is what the report names as the line.
HostOptionSettings host_option_settings(const CommandLine& cl, const std::string& device,
                                        bool screen_is_terminal);

}  // namespace tuflash
