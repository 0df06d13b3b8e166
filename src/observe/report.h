// --report FILE: after each writer run (items 2 and 4), item 5 and each Full Check-Sum item
// (6 and 7), one JSON object on one line is appended to FILE: when, which item, the line,
// the parameter and Write-Data files with their SHA-256, the walk with every entry's sum,
// the Full Check-Sum read and expected, for item 5 the records placed and passed over, and
// the outcome as message code and text. The file is only ever appended to, a line whole or
// not at all; one that cannot be written is told on standard error at once, and the run
// goes on to the exit status of observe/output_files.h.
#pragma once

#include <chrono>
#include <string>

#include "say/run_watch.h"

namespace tuflash {

// Appends `object` and a line end to the report file at `path`; a failure is told on
// standard error (output_file_failed).
void append_report_line(const std::string& path, const std::string& object);

class Report final : public RunWatch {
 public:
  // `device` names the line: the serial device, or the simulated T/U.
  Report(std::string path, std::string device);

  void item_begin(Unit& unit, int item) override;
  void entry_end(Unit& unit, int index, bool ok) override;
  void message(Unit& unit, int code) override;
  void item_end(Unit& unit, int item) override;

  // A host operation failed during the item (the last one counts).
  void host_failure(std::string text) {
    if (active_) failure_ = std::move(text);
  }

  // The object of the item that ended last, as appended.
  const std::string& last_line() const { return last_line_; }

 private:
  // The item's object, from the run state of the unit it ran on.
  std::string record(RunState& rs, int item) const;
  std::string path_;
  std::string device_;
  bool active_ = false;
  int message_ = 0;
  int failed_entry_ = -1;
  std::chrono::system_clock::time_point start_;
  std::chrono::system_clock::time_point end_;
  std::string last_line_;
  std::string failure_;
};

}  // namespace tuflash
