// The station on Windows (see station.h): a worker process per unit started through
// CreateProcess (see unit_workers_win32.h), ESC passed to it by an event of its own, the
// console's Ctrl-C, Ctrl-Break and end passed on as Ctrl-Break, the keys from the console
// (or from standard input that is no console, a line at a time), one wait on them all.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/station.h"
#include "app/unit_workers_win32.h"
#include "screens/startup.h"
#include "win32/win32_console.h"
#include "win32/win32_host.h"
#include "win32/win32_serial.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;

// Standard input as the station's keys. A console's key events are read as they come:
// Enter and ESC count (Ctrl-C stays the console's stop). Standard input that is no console
// is read by a thread of its own, which is left to the end of the process (a pipe's read
// returns only when its writer writes or goes): a line is Enter, its end ESC.
class StationKeys {
 public:
  StationKeys() : in_(GetStdHandle(STD_INPUT_HANDLE)) {
    DWORD mode = 0;
    console_ = in_ != nullptr && in_ != INVALID_HANDLE_VALUE && GetConsoleMode(in_, &mode) != 0;
    if (console_ || in_ == nullptr || in_ == INVALID_HANDLE_VALUE) return;
    stream_ = std::make_shared<Stream>();
    std::thread([in = in_, stream = stream_] {
      char buf[256];
      DWORD got = 0;
      while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
        stream->put(std::string(buf, got), false);
      }
      stream->put(std::string(), true);
    }).detach();
  }
  StationKeys(const StationKeys&) = delete;
  StationKeys& operator=(const StationKeys&) = delete;
  // What a wait waits on for keys; nullptr once none can come.
  HANDLE handle() const {
    if (console_) return in_;
    return stream_ && !ended_ ? stream_->ready : nullptr;
  }
  // What came, once handle() was signalled.
  std::vector<StationKey> take() {
    if (console_) return console_keys();
    std::string bytes;
    bool end = false;
    {
      std::lock_guard<std::mutex> lock(stream_->mu);
      bytes.swap(stream_->bytes);
      end = stream_->end;
      ResetEvent(stream_->ready);
    }
    std::vector<StationKey> keys = station_keys(bytes, false);
    if (end) {
      ended_ = true;
      keys.push_back(StationKey::kEsc);
    }
    return keys;
  }

 private:
  struct Stream {
    Stream() : ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Stream() { CloseHandle(ready); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    void put(const std::string& more, bool ended) {
      std::lock_guard<std::mutex> lock(mu);
      bytes += more;
      end = end || ended;
      SetEvent(ready);
    }
    HANDLE ready;  // manual reset: bytes or the end have come
    std::mutex mu;
    std::string bytes;  // guarded by mu
    bool end = false;   // guarded by mu
  };

  std::vector<StationKey> console_keys() {
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(in_, &count) || count == 0) return {};
    std::vector<INPUT_RECORD> records(count);
    DWORD got = 0;
    if (!ReadConsoleInputW(in_, records.data(), count, &got)) {
      console_ = false;  // the console has gone: no key comes any more
      ended_ = true;
      return {StationKey::kEsc};
    }
    std::string bytes;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT) bytes += console_key_bytes(records[i].Event.KeyEvent);
    }
    return station_keys(bytes, true);
  }

  HANDLE in_;
  bool console_ = false;
  bool ended_ = false;
  std::shared_ptr<Stream> stream_;
};

// Lines on standard output, a line for each change (the console shows them as they come).
class ChangedLines {
 public:
  void show(const std::vector<std::string>& lines) {
    shown_.resize(std::max(shown_.size(), lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == shown_[i]) continue;
      shown_[i] = lines[i];
      std::fputs((lines[i] + "\n").c_str(), stdout);
    }
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> shown_;
};

class Win32Station final : public StationPlatform {
 public:
  UnitPorts unit_ports() const override { return win32_unit_ports(); }
  Host& no_terminal() override { return no_console_; }
  void begin() override {
    keys_ = std::make_unique<StationKeys>();
    stops_ = std::make_unique<ConsoleStops>();
    job_ = worker_job();
  }
  void end() override {
    stops_.reset();
    keys_.reset();
    if (job_ != nullptr) CloseHandle(job_);
    job_ = nullptr;
  }
  bool start(Worker& u, const CommandLine& cl, const fs::path& parfile, const std::string& listed,
             bool with_report, const std::vector<std::string>& extra) override {
    std::string report;
    if (with_report) {
      report = worker_report_file(u);
      std::error_code ec;
      fs::remove(report, ec);
    }
    const std::vector<std::string> args =
        worker_command(u, cl, parfile, listed, "@events", report, extra);
    const std::size_t id = next_id_++;
    Active& a = active_[id];
    a.unit = &u;
    if (spawn_worker(u, id, a.process, feed_, job_, args, true, &u.start_error)) return true;
    active_.erase(id);
    std::fprintf(stderr, "tuflash: cannot start the worker for %s: %s\n", u.name.c_str(),
                 u.start_error.c_str());
    u.status = kExitDevice;
    u.start = u.end = Worker::Clock::now();
    u.done = true;
    return false;
  }
  std::vector<StationKey> wait(const std::vector<Worker*>& /*units*/, int timeout_ms,
                               const std::string& report,
                               const std::function<void(Worker&)>& ended) override {
    std::vector<HANDLE> waits{feed_.ready(), stops_->event()};
    const HANDLE keys = keys_->handle();
    if (keys != nullptr) waits.push_back(keys);
    // A stop that came is looked at by the caller: then only the workers and the keys.
    const bool stopped = stops_->caught() != 0;
    std::vector<HANDLE> now = waits;
    if (stopped) now.erase(now.begin() + 1);
    WaitForMultipleObjects(static_cast<DWORD>(now.size()), now.data(), FALSE,
                           timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    for (WorkerFeed::Chunk& c : feed_.take()) {
      const auto found = active_.find(c.id);
      if (found == active_.end()) continue;
      Worker& u = *found->second.unit;
      if (c.end) {
        finish_worker(u, found->second.process, report);
        active_.erase(found);
        ended(u);
      } else {
        take_lines(u.events, c.data, [&](std::string_view line) { take_event(u, line); });
      }
    }
    // Looked at whatever ended the wait, so that busy workers keep no key waiting.
    const bool key = keys != nullptr && WaitForSingleObject(keys, 0) == WAIT_OBJECT_0;
    return key ? keys_->take() : std::vector<StationKey>{};
  }
  void escape(const std::vector<Worker*>& units) override { set_events(units, false); }
  void pass_stop(const std::vector<Worker*>& units) override {
    set_events(units, true);
    ConsoleStops::pass_on(units);
  }
  int stop() const override { return stops_ ? stops_->caught() : 0; }
  const char* stop_name(int stop) const override { return ConsoleStops::name(stop); }
  int stop_status(int stop, int otherwise) const override {
    return ConsoleStops::exit_status(stop, otherwise);
  }
  // A COM port is there while Windows has a device under its name.
  bool device_present(const std::string& device) const override {
    std::string name = com_device_path(device);
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    char target[1024];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
  }
  void show(const std::vector<std::string>& lines) override { lines_.show(lines); }

 private:
  struct Active {
    Worker* unit = nullptr;
    WorkerProcess process;
  };
  // Each worker of `units` gets ESC, or with `interrupt` Ctrl-C.
  void set_events(const std::vector<Worker*>& units, bool interrupt) {
    for (auto& [id, a] : active_) {
      const HANDLE event = interrupt ? a.process.interrupt : a.process.escape;
      if (event == nullptr) continue;
      for (const Worker* u : units) {
        if (u == a.unit) SetEvent(event);
      }
    }
  }
  Win32Host no_console_;
  std::unique_ptr<StationKeys> keys_;
  std::unique_ptr<ConsoleStops> stops_;
  HANDLE job_ = nullptr;
  WorkerFeed feed_;
  std::map<std::size_t, Active> active_;
  std::size_t next_id_ = 0;
  ChangedLines lines_;
};

}  // namespace

int run_station(const CommandLine& given, const std::function<int(CommandLine)>& run_one) {
  Win32Station platform;
  return run_station(platform, given, run_one);
}

}  // namespace tuflash
