// The host options --progress, --trace FILE and --report FILE, set up in front of the host
// that main picked: the progress line and the trace watch the line through a tap, the
// report and the progress line watch the run. Without any of them the host is used as it
// is and nothing of the run changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/dos_name.h"
#include "host/host.h"
#include "protocol/unit.h"

namespace tuflash {

class Progress;
class Report;
class TapHost;
class Trace;

struct HostOptionSettings {
  bool progress = false;
  std::string trace;   // "": no trace
  std::string report;  // "": no report
  std::string device;  // what the report names as the line
  bool screen_is_terminal = false;
};

// The run's observers (trace, progress, report), the tap they watch the line through, and
// the watch that tells them of files that failed: one set for each unit's run.
class HostOptions final : public FileFailureWatch {
 public:
  // `host` must outlive this. A trace that cannot be created is an error on standard error;
  // the run goes on without it.
  HostOptions(const HostOptionSettings& settings, Host& host);
  ~HostOptions();  // not virtual: never deleted through the watch
  HostOptions(const HostOptions&) = delete;
  HostOptions& operator=(const HostOptions&) = delete;

  // The host to install: the tap in front of `host`, or `host` itself.
  Host& host();
  // What watches the run of the unit on host(): the progress line, the report.
  std::vector<RunWatch*> run_watches() const;
  // The serial device was opened (or not, with the reason).
  void device_opened(const std::string& device, bool opened, const std::string& error);

 private:
  void file_failed(std::string_view dos_name, const char* what, int error) override;
  Host& host_;
  FileFailureWatch* outer_watch_ = nullptr;
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<Report> report_;
  std::unique_ptr<TapHost> tap_;
};

}  // namespace tuflash
