// The POSIX parts of running units in worker processes, shared by a run on many units
// (unit_workers.h) and the station (station.h): the stop signals, starting a worker, and
// the one wait on the workers' pipes that takes their events and report lines.
#pragma once

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/unit_runs.h"

namespace tuflash {

// SIGINT, SIGTERM and SIGHUP, taken from the constructor on: blocked but while the parent
// waits for its workers (wait_mask), so that none comes between a look at caught() and the
// wait. The destructor gives the mask back.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  const sigset_t& worker_mask() const { return unblocked_; }  // the mask as it was
  const sigset_t& wait_mask() const { return wait_mask_; }
  int caught() const;  // the first of them that came, or 0
  static const char* name(int sig);
  // The exit status for a run that `sig` stopped; `otherwise` when none did (0).
  static int exit_status(int sig, int otherwise);

 private:
  sigset_t unblocked_{};
  sigset_t wait_mask_{};
};

// How units are named and kept apart on POSIX: two --port of one device are one device
// file (or one file), and a worker gets the device's absolute name.
UnitPorts posix_unit_ports();

// The command line of the worker for `u` (worker_command) with its events (and report
// lines) on the pipes that start_worker gives it.
std::vector<std::string> posix_worker_args(const Worker& u, const CommandLine& cl,
                                           const std::filesystem::path& parfile,
                                           const std::string& listed, bool with_report,
                                           const std::vector<std::string>& extra);

// Starts the worker with the signal mask `mask`. False, with the unit done and its
// start_error set (and said on standard error), when it cannot be started.
bool start_worker(Worker& u, const std::vector<std::string>& args, bool with_report,
                  const sigset_t& mask);

// One wait on the pipes of `units` that are open, and on `key_fd` when it is not -1, for at
// most `timeout_ms` (-1: no limit), ended early by a signal that `wait_mask` lets in. Takes
// what came: events, report lines (into `report`), and a worker whose pipes have closed is
// reaped and handed to `ended`. True when `key_fd` has something to read.
bool wait_for_workers(const std::vector<Worker*>& units, int key_fd, int timeout_ms,
                      const sigset_t& wait_mask, const std::string& report,
                      const std::function<void(Worker&)>& ended);

// `sig` to every worker of `units` that has not ended.
void signal_workers(const std::vector<Worker*>& units, int sig);

// Lines on standard output: on a terminal drawn again in place when they change (cut to
// its width, so that no line wraps and moves the others); otherwise a line for each change.
class ScreenLines {
 public:
  explicit ScreenLines(bool terminal) : terminal_(terminal) {}
  void show(const std::vector<std::string>& lines);

 private:
  std::string fitted(std::string line) const;
  static void put(const std::string& text);
  bool terminal_;
  std::vector<std::string> shown_;
};

}  // namespace tuflash
