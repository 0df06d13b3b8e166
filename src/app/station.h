// The production station (--station): every slot (a --port, or a simulated T/U of --sim N)
// programs one unit after another with the one job it was started with, and the station
// counts what passed and failed. This file holds what needs no call of the platform's: the
// counts and where they are kept, the job pinned to its files' SHA-256, and the slot's
// line; station_run.cpp runs the slots' workers over a StationPlatform (station_posix.cpp,
// station_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/serial_ports.h"
#include "app/unit_runs.h"
#include "host/host.h"
#include "settings/run_state.h"

namespace tuflash {

// Exit status of a station whose job is not the one pinned: a file of it changed, or the
// Write-Data image is not the one --expect-image names.
inline constexpr int kExitJobChanged = 10;

// What a slot (or the station as a whole) has done.
struct SlotCounts {
  long units = 0;  // the units numbered on it, one directory each
  long passed = 0;
  long failed = 0;
};

// "75.0 %" of passed among passed and failed; "-" before any unit ended.
std::string yield_text(const SlotCounts& counts);

// The counts kept from one run of the station to the next, by slot name.
using StationCounts = std::map<std::string, SlotCounts>;

// Where the counts are kept; the station file below, or a record store.
class CountStore {
 public:
  virtual ~CountStore() = default;
  // The counts kept; none (and true) when nothing was kept yet. False with the reason when
  // what is kept cannot be read.
  virtual bool load(StationCounts* counts, std::string* error) = 0;
  // Replaces what is kept with `counts`, whole or not at all.
  virtual bool save(const StationCounts& counts, std::string* error) = 0;
};

// The counts in a JSON file: {"slots": {"NAME": {"units": U, "passed": P, "failed": F}},
// "passed": P, "failed": F}, the totals for whoever reads it; replaced whole on each save.
class StationFile final : public CountStore {
 public:
  explicit StationFile(std::string path) : path_(std::move(path)) {}
  bool load(StationCounts* counts, std::string* error) override;
  bool save(const StationCounts& counts, std::string* error) override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string counts_json(const StationCounts& counts);
bool parse_counts_json(std::string_view text, StationCounts* counts, std::string* error);
SlotCounts total_of(const StationCounts& counts);

// A file the job is pinned to, by its SHA-256.
struct PinnedFile {
  std::string role;  // "parameter file", "HEX file", "Write-Data image"
  std::string path;  // host path
  std::string sha256;
};

struct PinnedJob {
  std::vector<PinnedFile> files;
  std::uint32_t expected_full_check_sum = 0;  // the parameter file's (72:)
  std::string image_sha256() const;           // "" when the job has no image
};

// Reads the parameter file (`parfile`, a host path) and what it names, as a run would, and
// pins the job: the parameter file, every HEX file that can be read and the Write-Data image
// by their SHA-256. The HEX files must pass the check that item 5 runs unattended, the image
// must exist when `items` write, and be `expect_image` when that is given. Returns the exit
// status (0 when pinned), with the reason in `*error`. Enters the parameter file's directory,
// as a run does. `also` says what else the parameter file must allow ("" when it does),
// as --serial's address.
int pin_job(Host& no_terminal, const std::string& parfile, const std::vector<int>& items,
            const std::string& expect_image, PinnedJob* job, std::string* error,
            const std::function<std::string(const RunState&)>& also = nullptr);

// The first file of `job` whose SHA-256 is not the pinned one any more (or that cannot be
// read), said as "the HEX file /x/APP.HEX changed (sha256 ...)"; "" when none changed.
std::string job_change(const PinnedJob& job);

// A slot is pinned to the serial number of the adapter it found at the start (or that its
// --port serial=XYZ names); "" while `now` is that adapter (or tells no serial number),
// else why the slot stops: "adapter serial B7, not A10K3ZQ".
std::string adapter_mismatch(const std::string& pinned_serial, const SerialPort& now);

// The station file's name when --station-file gives none: PARFILE's with ".station.json"
// for its extension, beside it.
std::string default_station_file(const std::string& parfile);

}  // namespace tuflash

namespace tuflash {

// The keys of the station: Enter starts the next cycle, ESC ends the station.
enum class StationKey { kEnter, kEsc };

// The keys in `bytes` read from standard input. From a terminal (or console) Enter is CR or
// LF and an escape sequence (an arrow key) ends what counts of them; otherwise a line is
// Enter. ESC is ESC either way; every other key counts for nothing.
std::vector<StationKey> station_keys(std::string_view bytes, bool terminal);

// What the station's loop needs of the platform: its workers, the one wait on them and the
// keys, the stops (SIGINT and the like, the console's Ctrl-C), the devices and the screen.
class StationPlatform {
 public:
  virtual ~StationPlatform() = default;
  // How units are named and kept apart here.
  virtual UnitPorts unit_ports() const = 0;
  // A host with no terminal, to read the job's files.
  virtual Host& no_terminal() = 0;
  // The keys and the stops are taken from begin() until end().
  virtual void begin() = 0;
  virtual void end() = 0;
  // Starts the worker for `u`: `tuflash --run LISTED` on its device (see worker_command),
  // then `extra`; ESC passed before it can take it is kept for it. False, with the unit
  // done and its start_error set (and said on standard error), when it cannot be started.
  virtual bool start(Worker& u, const CommandLine& cl, const std::filesystem::path& parfile,
                     const std::string& listed, bool with_report,
                     const std::vector<std::string>& extra) = 0;
  // One wait on the workers of `units` and on the keys, for at most `timeout_ms` (-1: no
  // limit), ended early by a stop. Takes what came: events, report lines (into `report`),
  // and a worker that has ended is handed to `ended`. The keys that came; the end of the
  // keys (standard input closed) is ESC, once.
  virtual std::vector<StationKey> wait(const std::vector<Worker*>& units, int timeout_ms,
                                       const std::string& report,
                                       const std::function<void(Worker&)>& ended) = 0;
  // ESC to each worker of `units`: it stops the item that runs at its next block.
  virtual void escape(const std::vector<Worker*>& units) = 0;
  // The stop that came passed on to each worker of `units`: it stops its item as on Ctrl-C.
  virtual void pass_stop(const std::vector<Worker*>& units) = 0;
  // The first stop that came since begin(), or 0; its name and the station's exit status.
  virtual int stop() const = 0;
  virtual const char* stop_name(int stop) const = 0;
  virtual int stop_status(int stop, int otherwise) const = 0;
  // Whether the serial device `device` is there (a slot waits for one that is not).
  virtual bool device_present(const std::string& device) const = 0;
  // The station's lines on standard output.
  virtual void show(const std::vector<std::string>& lines) = 0;
};

// Runs the station of `given` on `platform`; `run_one` runs a single unit in this process
// (item 5).
int run_station(StationPlatform& platform, const CommandLine& given,
                const std::function<int(CommandLine)>& run_one);

// The same on this platform's own (station_posix.cpp, station_win32.cpp).
int run_station(const CommandLine& given, const std::function<int(CommandLine)>& run_one);

}  // namespace tuflash
