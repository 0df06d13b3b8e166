// Many units at once on Windows, one worker process each (see unit_workers.h): this
// program run again through CreateProcess as `tuflash --run ITEMS --port COMn`, its events
// on an inherited pipe handle (--events-fd gives the handle's value), its screens and
// standard error in its directory's screen file, its report lines in a file there that the
// parent takes over when the worker has ended. The workers are in a job object that ends
// them when the parent goes, however it goes.
//
// Ctrl-C, Ctrl-Break and the console's end (closed, logoff, shutdown) stop every worker's
// item, as SIGINT, SIGTERM and SIGHUP do on Linux: each worker is a process group of its
// own, to which the parent passes the stop on as Ctrl-Break (again every 250 ms to one
// that has not ended, in case it came before the worker could take it); the parent waits
// for them all, shows and reports what ended, and ends with the status of the stop.
#include "app/unit_workers_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/unit_runs.h"
#include "app/unit_workers.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"
#include "win32/win32_serial.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;
using Clock = Worker::Clock;

constexpr const char* kReportFile = "tuflash.report";

// The stop that came while the workers ran: 0, or the console event's type + 1.
std::atomic<int> g_stop{0};
HANDLE g_stop_event = nullptr;  // set with g_stop: the parent's wait ends
HANDLE g_ended = nullptr;       // set once the run has said everything

// How long a console close waits for the run to end (Windows ends the process 5 s after
// the close anyway).
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI on_stop(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      int none = 0;
      g_stop.compare_exchange_strong(none, static_cast<int>(type) + 1);
      SetEvent(g_stop_event);
      // Windows ends the process when the handler of a close returns: the workers' ends
      // are waited for first.
      if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        WaitForSingleObject(g_ended, kCloseWaitMs);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The stop's name and status, as the Linux signal it stands for says them.
const char* stop_name(int stop) {
  switch (stop - 1) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    default:
      return "the console closed";
  }
}

int stop_status(int stop) {
  switch (stop - 1) {
    case CTRL_C_EVENT:
      return kExitInterrupted;
    case CTRL_BREAK_EVENT:
      return kExitTerminated;
    default:
      return kExitHungUp;
  }
}

// Two --port name one port when their device paths are the same, letter case aside.
bool ports_apart(const std::vector<std::string>& ports, std::string* error) {
  std::vector<std::string> ids;
  ids.reserve(ports.size());
  for (const std::string& port : ports) {
    std::string id = com_device_path(port);
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ids.push_back(id);
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (ids[i] != ids[j]) continue;
      *error = "--port " + ports[j] + " and --port " + ports[i] + " name one device";
      return false;
    }
  }
  return true;
}

// The names Windows keeps for its devices in every directory: no unit's directory.
bool reserved_name(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// One argument of a command line as CommandLineToArgvW and the C runtime read it back.
std::string argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// A handle the next CreateProcess hands to the worker; the parent closes its copy after.
HANDLE inherited(HANDLE h) {
  if (h != INVALID_HANDLE_VALUE && h != nullptr) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return h;
}

}  // namespace

ConsoleStops::ConsoleStops() {
  g_stop = 0;
  if (g_stop_event == nullptr) g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_ended == nullptr) g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(g_stop_event);
  ResetEvent(g_ended);
  SetConsoleCtrlHandler(on_stop, TRUE);
}

ConsoleStops::~ConsoleStops() { SetEvent(g_ended); }

int ConsoleStops::caught() const { return g_stop.load(); }

HANDLE ConsoleStops::event() const { return g_stop_event; }

const char* ConsoleStops::name(int stop) { return stop_name(stop); }

int ConsoleStops::exit_status(int stop, int otherwise) {
  return stop == 0 ? otherwise : stop_status(stop);
}

void ConsoleStops::pass_on(const std::vector<Worker*>& units) {
  for (const Worker* u : units) {
    if (!u->done && u->pid > 0) {
      GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(u->pid));
    }
  }
}

UnitPorts win32_unit_ports() {
  UnitPorts ports;
  ports.apart = ports_apart;
  ports.device = [](const std::string& port) { return port; };
  ports.reserved = reserved_name;
  return ports;
}

WorkerFeed::WorkerFeed() : ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

WorkerFeed::~WorkerFeed() { CloseHandle(ready_); }

void WorkerFeed::read(std::size_t id, HANDLE pipe) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) put(id, std::string(buf, got));
  put(id, std::string(), true);
}

std::vector<WorkerFeed::Chunk> WorkerFeed::take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Chunk> chunks;
  chunks.swap(chunks_);
  return chunks;
}

void WorkerFeed::put(std::size_t id, std::string data, bool end) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    chunks_.push_back({id, std::move(data), end});
  }
  SetEvent(ready_);
}

std::string worker_report_file(const Worker& u) { return (u.dir / kReportFile).string(); }

std::wstring worker_event(const wchar_t* what, unsigned long pid) {
  return std::wstring(L"Local\\tuflash-") + what + L"-" + std::to_wstring(pid);
}

bool spawn_worker(Worker& u, std::size_t id, WorkerProcess& p, WorkerFeed& feed, HANDLE job,
                  const std::vector<std::string>& args, bool events, std::string* error) {
  SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &plain, 0)) {
    *error = windows_reason(GetLastError());
    return false;
  }
  const std::string screen = (u.dir / kScreenFile).string();
  HANDLE out = CreateFileA(screen.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &plain, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &plain,
                          OPEN_EXISTING, 0, nullptr);
  // "@events" stands for the value of the events pipe's handle, which the worker inherits.
  std::vector<std::string> all = args;
  std::string command;
  for (std::string& a : all) {
    if (a == "@events") a = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
    command += (command.empty() ? "" : " ") + argument(a);
  }
  char exe[MAX_PATH];
  const DWORD exe_len = GetModuleFileNameA(nullptr, exe, sizeof exe);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inherited(in);
  si.hStdOutput = inherited(out);
  si.hStdError = out;
  inherited(write_end);
  PROCESS_INFORMATION pi{};
  // Each worker a process group of its own, so that the parent tells it of a stop; it is
  // in the job before it runs.
  const bool started =
      out != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE && exe_len > 0 &&
      exe_len < sizeof exe &&
      CreateProcessA(exe, command.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
  const DWORD err = GetLastError();
  for (HANDLE h : {write_end, out, in}) {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  if (!started) {
    CloseHandle(read_end);
    *error = windows_reason(err);
    return false;
  }
  if (job != nullptr) AssignProcessToJobObject(job, pi.hProcess);
  // An event set before the worker looks at it stays set for it (manual reset).
  if (events) {
    p.escape = CreateEventW(nullptr, TRUE, FALSE, worker_event(L"escape", pi.dwProcessId).c_str());
    p.interrupt =
        CreateEventW(nullptr, TRUE, FALSE, worker_event(L"interrupt", pi.dwProcessId).c_str());
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  u.pid = static_cast<long long>(pi.dwProcessId);
  u.start = Clock::now();
  p.process = pi.hProcess;
  p.events = read_end;
  p.reader = std::thread([&feed, id, read_end] { feed.read(id, read_end); });
  return true;
}

HANDLE worker_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

void finish_worker(Worker& u, WorkerProcess& p, const std::string& report) {
  WaitForSingleObject(p.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(p.process, &code);
  CloseHandle(p.process);
  p.process = nullptr;
  if (p.reader.joinable()) p.reader.join();
  CloseHandle(p.events);
  p.events = nullptr;
  for (HANDLE* event : {&p.escape, &p.interrupt}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
  const int exit_status = static_cast<int>(code);
  u.ended = u.ended && u.status == exit_status;
  u.status = exit_status;
  u.end = Clock::now();
  u.done = true;
  if (report.empty()) return;
  const fs::path lines = u.dir / kReportFile;
  {
    std::ifstream in(lines, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LinePipe pipe;
    take_lines(pipe, text, [&](std::string_view line) { take_report_line(u, line, report); });
  }
  std::error_code ec;
  fs::remove(lines, ec);
}

namespace {

// A line for each change of a unit's state.
class UnitLines {
 public:
  explicit UnitLines(const std::vector<Worker>& units, std::string items)
      : units_(units),
        items_(std::move(items)),
        width_(name_width(units, 12)),
        shown_(units.size()) {}
  void update() {
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const std::string line = status_line(units_[i], items_, width_);
      if (line == shown_[i]) continue;
      shown_[i] = line;
      std::fputs((line + "\n").c_str(), stdout);
    }
    std::fflush(stdout);
  }

 private:
  const std::vector<Worker>& units_;
  std::string items_;
  std::size_t width_;
  std::vector<std::string> shown_;
};

}  // namespace

int run_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one) {
  if (cl.sim) {
    std::fputs("tuflash: --sim is not available on Windows (run tusim on Linux instead)\n", stderr);
    return kExitUsage;
  }
  UnitsRun run;
  const int prepared = prepare_units(cl, run_one, win32_unit_ports(), &run);
  if (prepared != kUnitsGoOn) return prepared;
  std::vector<Worker>& units = run.units;

  const ConsoleStops stops;
  HANDLE job = worker_job();
  WorkerFeed feed;
  std::vector<WorkerProcess> processes(units.size());
  std::vector<Worker*> all;
  for (std::size_t i = 0; i < units.size(); ++i) {
    Worker& u = units[i];
    all.push_back(&u);
    std::string report;
    if (!run.report.empty()) {
      report = worker_report_file(u);
      std::error_code ec;
      fs::remove(report, ec);
    }
    const std::vector<std::string> args =
        worker_command(u, cl, run.parfile, run.listed, "@events", report, {});
    if (!spawn_worker(u, i, processes[i], feed, job, args, false, &u.start_error)) {
      std::fprintf(stderr, "tuflash: cannot start the worker for %s: %s\n", u.name.c_str(),
                   u.start_error.c_str());
      u.status = kExitDevice;
      u.start = u.end = Clock::now();
      u.done = true;
      if (!run.report.empty()) report_unit(u, run.report, run.listed);
    }
  }

  UnitLines lines(units, run.listed);
  lines.update();
  Clock::time_point next_pass_on{};
  for (;;) {
    const int stop = stops.caught();
    if (stop != 0 && Clock::now() >= next_pass_on) {
      ConsoleStops::pass_on(all);
      next_pass_on = Clock::now() + std::chrono::milliseconds(250);
    }
    if (std::all_of(units.begin(), units.end(), [](const Worker& u) { return u.done; })) break;
    const HANDLE waits[2] = {feed.ready(), stops.event()};
    WaitForMultipleObjects(stop != 0 ? 1 : 2, waits, FALSE, stop != 0 ? 250 : INFINITE);
    for (WorkerFeed::Chunk& c : feed.take()) {
      Worker& u = units[c.id];
      if (c.end) {
        finish_worker(u, processes[c.id], run.report);
        if (!run.report.empty()) report_unit(u, run.report, run.listed);
      } else {
        take_lines(u.events, c.data, [&](std::string_view line) { take_event(u, line); });
      }
    }
    lines.update();
  }
  const int stop = stops.caught();
  const int status = finish_units(run, stop != 0 ? stop_name(stop) : nullptr, stop_status(stop));
  std::fflush(stdout);
  if (job != nullptr) CloseHandle(job);
  return status;
}

}  // namespace tuflash
