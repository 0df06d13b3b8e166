// What a run on many units keeps of each unit and says of it, with no call of the
// platform's: the record of a worker, its result in words, its line on the screen, the
// summary table, its report lines, and the program's status. unit_workers_posix.cpp starts
// the workers and reads their pipes; a Windows worker set uses the same record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace tuflash {

// The name of each worker's screen file in its directory.
inline constexpr const char* kScreenFile = "tuflash.out";

// The read end of a pipe from a worker, taken a whole line at a time.
struct LinePipe {
  int fd = -1;
  std::string partial;
};

// Appends `data` to the pipe's partial line; each whole line goes to `take`.
void take_lines(LinePipe& pipe, std::string_view data,
                const std::function<void(std::string_view)>& take);

struct Worker {
  using Clock = std::chrono::steady_clock;
  std::string name;    // its directory: made from the device's name, or simN
  std::string device;  // what the worker is given, or "simulated T/U"
  // What identifies its device's adapter (adapter_identity; "" for a simulated T/U).
  std::string adapter;
  std::string serial_number;             // the unit's, when it was given one (--serial)
  std::uint32_t expected_check_sum = 0;  // with a serial number: its image's Full Check-Sum
  std::filesystem::path dir;
  std::filesystem::path sum_dir;  // where its Check-Sum file goes: dir, or --sum-dir's DIR/name
  long long pid = -1;             // the worker's process, -1 before it starts
  LinePipe events;
  LinePipe report;
  int item = 0;
  int entry = 0, entries = 0;
  bool ended = false;  // its end event came
  int signal = 0;      // the signal that ended the worker
  int status = -1;
  int failed_item = 0, failed_code = 0;
  std::string reason;       // the failure's text from the end event
  std::string start_error;  // the worker could not be started
  std::uint32_t full_check_sum = 0;
  bool sum_read = false;  // an item of the run reads the Full Check-Sum (2, 4, 6, 7)
  std::string phase;      // a station's worker: what it does now, in a few words
  Clock::time_point start, end;
  bool done = false;

  // As a one-unit run says it on standard error: "item 3 failed: message 18 (...)".
  std::string result() const;
  double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// Whether one of `items` reads the T/U's Full Check-Sum (2, 4, 6, 7).
bool reads_full_check_sum(const std::vector<int>& items);

std::string padded(std::string text, std::size_t width);

// The width of the name column: the longest name, at least `least`.
std::size_t name_width(const std::vector<Worker>& units, std::size_t least);

// What differs between the platforms in naming the units: whether two --port name one
// device (false, with the two names in `*error`), the device name a worker is given for a
// --port, and the directory names the file system keeps for itself (none on POSIX; CON,
// COM1 ... on Windows), which a unit's directory passes over.
struct UnitPorts {
  std::function<bool(const std::vector<std::string>&, std::string*)> apart;
  std::function<std::string(const std::string&)> device;
  std::function<bool(const std::string&)> reserved = [](const std::string&) { return false; };
};

// The units, their directories beside the parameter file, and where their Check-Sum
// files go: into each one's own directory, or with --sum-dir DIR into DIR/NAME.
std::vector<Worker> units_of(const CommandLine& cl, const std::filesystem::path& parfile,
                             const std::filesystem::path& sum_root, const UnitPorts& ports);

bool make_directories(const std::vector<Worker>& units, std::string* error);

// The command line of the worker for `u`: `tuflash --run LISTED` on its device (or --sim)
// with its events to `events` (a descriptor, or a handle, as the worker takes it) and its
// report lines to `report` ("": none), its trace in its directory, the record store and
// the serial number as `cl` gives them, then `extra`.
std::vector<std::string> worker_command(const Worker& u, const CommandLine& cl,
                                        const std::filesystem::path& parfile,
                                        const std::string& listed, const std::string& events,
                                        const std::string& report,
                                        const std::vector<std::string>& extra);

// A line of the worker's events.
void take_event(Worker& u, std::string_view line);

// A line of the worker's report goes into the parent's with the unit and its device. The
// worker's line for its run as a whole is left out: the parent's line for the unit says
// it, also for a worker that never got to write it. A line the worker did not finish is
// dropped.
void take_report_line(const Worker& u, std::string_view text, const std::string& report);

// The report's line for a unit, when it has ended.
void report_unit(const Worker& u, const std::string& report, const std::string& listed);

// The unit's line on the screen while it runs and once it has ended.
std::string status_line(const Worker& u, const std::string& items, std::size_t width);

// The summary table. The result, which may be long, is its last column.
std::string summary(const std::vector<Worker>& units, const std::string& items);

// 0 when every unit succeeded; else Ctrl-C before ESC before a failure. Each unit that did
// not succeed is named on standard error.
int units_status(const std::vector<Worker>& units);

// What can be refused before any unit is touched: two --port of one device (as `ports`
// tells), a --trace that names no file for the units' directories, a report that cannot be
// opened. Said on standard error.
bool units_refused(const CommandLine& cl, const std::string& report, const UnitPorts& ports);

// Item 5 alone, in this process, by `run_one`, before any worker reads the Write-Data file.
int build_image_once(const CommandLine& cl, const std::filesystem::path& parfile,
                     const std::function<int(CommandLine)>& run_one);

// A run on many units as far as every platform does it alike: what it works from, made
// before any worker starts.
struct UnitsRun {
  std::vector<Worker> units;
  std::filesystem::path parfile;  // absolute
  std::string report;             // absolute, or empty: no report
  std::string listed;             // the items the workers run (item 5 has run already)
};

// prepare_units goes on to the workers.
inline constexpr int kUnitsGoOn = -1;

// Checks what can be refused before any unit is touched (one PARFILE, two --port of one
// device as `ports` tells; a --trace that names
// no file for the units' directories, a report that cannot be opened), runs item 5 once
// through `run_one` when it is listed, so that every worker reads the one Write-Data file,
// and makes the units' directories. kUnitsGoOn with `*run` filled, or the status the run
// ends with now.
int prepare_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one,
                  const UnitPorts& ports, UnitsRun* run);

// The end of the run once every worker has ended: the summary on standard output and,
// when a stop came (`stop_name`, such as "SIGINT"; nullptr: none), a line on standard error
// that names it. The status: `stop_status` after a stop, else units_status.
int finish_units(const UnitsRun& run, const char* stop_name, int stop_status);

}  // namespace tuflash
