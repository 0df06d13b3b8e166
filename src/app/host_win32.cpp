// The Windows host for main: the COM port named by --port (COM1 unless told otherwise).
// The simulated T/U needs a pseudo-terminal, which Windows does not have: tusim on a Linux
// machine at the other end of the cable plays it there.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/host_factory.h"
#include "observe/output_files.h"
#include "say/run_watch.h"
#include "screens/startup.h"
#include "win32/win32_console.h"
#include "win32/win32_host.h"

namespace tuflash {

int check_on_host(const std::vector<std::string>& positional) {
  Win32Host no_console;
  return check_with(no_console, positional);
}

int run_on_host(const CommandLine& given) {
  if (!given.run.empty()) {
    std::fputs("tuflash: --run is not available on Windows yet\n", stderr);
    return kExitUsage;
  }
  if (given.sim) {
    std::fputs("tuflash: --sim is not available on Windows (run tusim on Linux instead)\n", stderr);
    return kExitUsage;
  }
  // The trace and the report asked for open before anything is shown or sent.
  if (std::string error; !output_files_open(given.trace, given.report, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitUsage;
  }
  // Ctrl-C and Ctrl-Break do not end the program, closing the console ends it cleanly:
  // both are the console's (Win32Console). The screen's bytes are shown as code page 932
  // by the console itself.
  Win32Console console;
  Win32Host win32_host(console);
  DWORD mode = 0;
  HostOptions options(host_option_settings(given, given.port,
                                           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)),
                      win32_host);

  Platform platform;
  platform.open_line = [&](std::string* error) {
    const bool opened = win32_host.open_port(given.port, error);
    options.device_opened(given.port, opened, *error);
    return opened;
  };
  platform.restore_terminal = [&] { console.restore(); };
  Unit unit(options.host());
  const RunWatching watching(unit, options.run_watches());
  const int status = run_tuflash(unit, given.positional, platform);
  return status;
}

}  // namespace tuflash
