// The host options (see host_options.h).
#include "observe/host_options.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/dos_name.h"
#include "observe/line_tap.h"
#include "observe/progress.h"
#include "observe/report.h"
#include "observe/trace.h"
#include "say/run_watch.h"

namespace tuflash {

namespace {

// A progress line is drawn again at least every 250 ms: no wait is longer (in ticks).
constexpr std::uint32_t kProgressWaitTicks = 242;

}  // namespace

// A failed file open is told to the trace and the report of the run, when there are.
void HostOptions::file_failed(std::string_view dos_name, const char* what, int error) {
  // An open that failed says what it opened for ("reading", "writing"); a read or a write
  // of a file that opened says "read" or "write".
  const std::string_view verb(what);
  const std::string text =
      (verb == "read" || verb == "write"
           ? "cannot " + std::string(verb) + " " + std::string(dos_name)
           : "cannot open " + std::string(dos_name) + " for " + std::string(verb)) +
      ": " + std::strerror(error);
  if (trace_) trace_->event(text);
  if (report_) report_->host_failure(text);
}

HostOptions::HostOptions(const HostOptionSettings& settings, Host& host) : host_(host) {
  std::vector<LineObserver*> observers;
  if (!settings.trace.empty()) {
    trace_ = std::make_unique<Trace>();
    std::string error;
    if (trace_->open(settings.trace, &error)) {
      observers.push_back(trace_.get());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      trace_.reset();
    }
  }
  if (settings.progress) {
    progress_ = std::make_unique<Progress>(settings.screen_is_terminal);
    observers.push_back(progress_.get());
  }
  if (!settings.report.empty()) {
    report_ = std::make_unique<Report>(settings.report, settings.device);
  }
  if (trace_ || report_) outer_watch_ = set_file_failure_watch(this);
  if (!observers.empty()) {
    tap_ = std::make_unique<TapHost>(host, observers);
    if (progress_) tap_->set_longest_wait(kProgressWaitTicks);
  }
}

HostOptions::~HostOptions() {
  if (trace_ || report_) set_file_failure_watch(outer_watch_);
}

std::vector<RunWatch*> HostOptions::run_watches() const {
  std::vector<RunWatch*> watches;
  if (progress_) watches.push_back(progress_.get());
  if (report_) watches.push_back(report_.get());
  return watches;
}

Host& HostOptions::host() { return tap_ ? static_cast<Host&>(*tap_) : host_; }

void HostOptions::device_opened(const std::string& device, bool opened, const std::string& error) {
  if (trace_) trace_->event(opened ? "device " + device + " opened" : error);
}

}  // namespace tuflash
