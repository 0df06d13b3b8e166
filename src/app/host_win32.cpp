// The Windows host for main: the COM port named by --port (COM1 unless told otherwise);
// with --run on several ports, one worker process each (unit_workers_win32.cpp).
// The simulated T/U needs a pseudo-terminal, which Windows does not have: tusim on a Linux
// machine at the other end of the cable plays it there.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/host_factory.h"
#include "app/unit_workers.h"
#include "observe/output_files.h"
#include "say/run_watch.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"
#include "win32/win32_console.h"
#include "win32/win32_host.h"

namespace tuflash {

namespace {
// --run: Ctrl-C, Ctrl-Break and the console's end stop the item that runs as ESC would, and
// the run ends with a status of its own. Program-wide because the console's handler sets it.
std::atomic<bool> g_interrupted{false};

int run_one_unit(CommandLine cl);
}  // namespace

int check_on_host(const std::vector<std::string>& positional) {
  Win32Host no_console;
  return check_with(no_console, positional);
}

int run_on_host(const CommandLine& given) {
  if (given.sim) {
    std::fputs("tuflash: --sim is not available on Windows (run tusim on Linux instead)\n", stderr);
    return kExitUsage;
  }
  if (!given.run.empty() && given.ports.size() > 1) return run_units(given, run_one_unit);
  return run_one_unit(given);
}

namespace {

int run_one_unit(CommandLine cl) {
  // The trace and the report asked for open before anything is shown or sent.
  if (std::string error; !output_files_open(cl.trace, cl.report, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitUsage;
  }
  // Ctrl-C and Ctrl-Break do not end the program, closing the console ends it cleanly:
  // both are the console's (Win32Console). The screen's bytes are shown as code page 932
  // by the console itself.
  Win32Console console;
  Win32Host win32_host(console);
  DWORD mode = 0;
  std::string device = cl.port;
  if (cl.run == "5") device = "none";  // item 5 alone opens no line
  const HostOptionSettings option_settings =
      host_option_settings(cl, device, GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode));
  HostOptions options(option_settings, win32_host);

  ScriptedRunSettings run_settings;
  std::unique_ptr<ScriptedRunHost> run_host;
  Platform platform;
  if (!cl.run.empty()) {
    std::string ignored;
    parse_run_items(cl.run, &run_settings.items, &ignored);
    run_settings.keys_from_terminal = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    run_settings.interrupted = &g_interrupted;
    run_settings.report = option_settings.report;
    run_settings.device = device;
    run_settings.check_hex = !cl.no_check;
    // A worker of a run on many units: --events-fd is the value of the pipe handle it
    // inherited.
    if (cl.events_fd >= 0) {
      run_settings.events_fd = _open_osfhandle(static_cast<std::intptr_t>(cl.events_fd), _O_WRONLY);
    }
    run_host = std::make_unique<ScriptedRunHost>(options.host(), run_settings);
    // Ctrl-C, Ctrl-Break and the console's end stop the item that runs (a console's own
    // Ctrl-C typed as a key does so too: ScriptedRunHost).
    Win32Console::set_interrupt_flag(&g_interrupted);
    platform.run = [&](Unit& unit) { return run_items(unit, run_settings, *run_host); };
    platform.needs_line = std::any_of(run_settings.items.begin(), run_settings.items.end(),
                                      [](int item) { return item != 5; });
  }

  platform.open_line = [&](std::string* error) {
    const bool opened = win32_host.open_port(cl.port, error);
    options.device_opened(cl.port, opened, *error);
    return opened;
  };
  platform.restore_terminal = [&] { console.restore(); };
  // The unit works on the host in front of all the others.
  Unit unit(run_host ? static_cast<Host&>(*run_host) : options.host());
  const RunWatching watching(unit, options.run_watches());
  const int status = run_tuflash(unit, cl.positional, platform);
  Win32Console::set_interrupt_flag(nullptr);
  return status;
}

}  // namespace

}  // namespace tuflash
