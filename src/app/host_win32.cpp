// The Windows host for main: the COM port named by --port (COM1 unless told otherwise);
// with --run on several ports, one worker process each (unit_workers_win32.cpp); the
// station (station_win32.cpp).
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
#include <utility>

#include "app/host_factory.h"
#include "app/serial_ports.h"
#include "app/station.h"
#include "app/unit_keeping.h"
#include "app/unit_record.h"
#include "app/unit_workers.h"
#include "app/unit_workers_win32.h"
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
// A station's worker: the station passes ESC and Ctrl-C on by setting its events.
std::atomic<bool> g_escaped{false};
std::atomic<Win32Console*> g_console{nullptr};

int run_one_unit(CommandLine cl);

// `context` is the flag the event raises.
void CALLBACK on_station_event(void* context, BOOLEAN /*timed_out*/) {
  static_cast<std::atomic<bool>*>(context)->store(true);
  if (Win32Console* console = g_console.load()) console->wake();
}

// A station's worker takes ESC and Ctrl-C from the events the station made for it.
void take_station_events() {
  const std::pair<const wchar_t*, std::atomic<bool>*> events[] = {{L"escape", &g_escaped},
                                                                  {L"interrupt", &g_interrupted}};
  for (const auto& [what, flag] : events) {
    const HANDLE event =
        OpenEventW(SYNCHRONIZE, FALSE, worker_event(what, GetCurrentProcessId()).c_str());
    if (event == nullptr) continue;
    HANDLE wait = nullptr;
    RegisterWaitForSingleObject(&wait, event, on_station_event, flag, INFINITE, WT_EXECUTEONLYONCE);
  }
}

// Item 5 alone, run here once before a station's or many units' workers start: it reads no
// key, and leaves standard input to the station (a console that is not this run's would
// read it ahead).
int run_image_here(CommandLine one) {
  one.db.clear();
  one.serial.clear();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE none = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (none != INVALID_HANDLE_VALUE) SetStdHandle(STD_INPUT_HANDLE, none);
  const int status = run_one_unit(one);
  if (none != INVALID_HANDLE_VALUE) {
    SetStdHandle(STD_INPUT_HANDLE, in);
    CloseHandle(none);
  }
  return status;
}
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
  if (given.station || (!given.run.empty() && given.ports.size() > 1)) {
    CommandLine cl = given;
    cl.db = absolute_store_target(cl.db);
    // The store opened once before any unit runs: one that cannot be opened refuses the run.
    if (!cl.db.empty() && !open_record_store(cl.db)) return kExitUsage;
    return given.station ? run_station(cl, run_image_here) : run_units(cl, run_image_here);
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
  // The record store and the serial number: reached before anything is shown or sent.
  UnitKeeping keeping;
  if (!keeping.open(cl, cl.run == "5" ? "none" : cl.port)) return kExitUsage;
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

  std::vector<RunWatch*> watches = options.run_watches();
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
    if (device != "none") run_settings.adapter = adapter_identity(describe_serial_port(device));
    run_settings.wait_for_unit = cl.wait_unit;
    run_settings.new_unit = cl.new_unit;
    run_settings.escaped = &g_escaped;
    // A worker of a run on many units: --events-fd is the value of the pipe handle it
    // inherited; a station's worker also takes ESC and Ctrl-C from its events.
    if (cl.events_fd >= 0) {
      run_settings.events_fd = _open_osfhandle(static_cast<std::intptr_t>(cl.events_fd), _O_WRONLY);
      g_console = &console;
      take_station_events();
    }
    keeping.attach(run_settings, watches);
    run_host = std::make_unique<ScriptedRunHost>(options.host(), run_settings);
    // Ctrl-C, Ctrl-Break and the console's end stop the item that runs (a console's own
    // Ctrl-C typed as a key does so too: ScriptedRunHost).
    Win32Console::set_interrupt_flag(&g_interrupted);
    platform.run = [&](Unit& unit) {
      keeping.begin();
      return run_items(unit, run_settings, *run_host);
    };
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
  const RunWatching watching(unit, watches);
  const int status = run_tuflash(unit, cl.positional, platform);
  Win32Console::set_interrupt_flag(nullptr);
  g_console = nullptr;
  return status;
}

}  // namespace

}  // namespace tuflash
