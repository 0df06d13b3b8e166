// tusim as the end-to-end tests run it: the simulated T/U on a pseudo-terminal of its own,
// for the program under test to open as its serial line; shared by the tests of the Linux
// program and those of tuflash.exe under wine.
#pragma once

#include <string>
#include <vector>

#include "testing/pty_session.h"

namespace tuflash::e2e {

// tusim on a pseudo-terminal, its flash dumped to `dump` (when given), with `extra` options
// (faults); stopped when this goes.
class Tusim {
 public:
  explicit Tusim(const std::string& dump = "", std::vector<std::string> extra = {}) {
    std::vector<std::string> args{TUSIM_BIN};
    if (!dump.empty()) {
      args.push_back("--dump");
      args.push_back(dump);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    if (process_.start(args)) path_ = process_.read_line();
  }
  // The pseudo-terminal to open ("" when tusim did not start).
  const std::string& path() const { return path_; }
  bool started() const { return !path_.empty(); }
  int stop() { return process_.stop(); }
  pid_t pid() const { return process_.pid(); }

 private:
  ChildProcess process_;
  std::string path_;
};

}  // namespace tuflash::e2e
