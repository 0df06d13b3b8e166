// The station's slots, one worker process per unit (see station.h): the keys, the cycles, a
// slot's device coming and going, the counts, the screen and the report, over what the
// platform gives (StationPlatform: station_posix.cpp, station_win32.cpp).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/serial_ports.h"
#include "app/station.h"
#include "app/store_counts.h"
#include "app/unit_record.h"
#include "app/unit_runs.h"
#include "app/unit_serial.h"
#include "base/hex_text.h"
#include "observe/report.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;
using Clock = Worker::Clock;

// How often a slot waiting for its device looks for it, and a stop is passed on again.
constexpr int kLookMs = 250;
// Failed units in a row after which a slot needs attention.
constexpr int kAttentionFailures = 3;

struct Slot {
  std::string name;           // its directory beside the parameter file
  std::string spec;           // its --port as given ("" simulated)
  std::string device;         // the device it opens now
  std::string adapter;        // what identifies the adapter, "" unknown
  std::string pinned_serial;  // the adapter's serial number it keeps to ("" none known)
  std::string stopped;        // why the slot takes no more units ("" it does)
  fs::path base, sum_base;
  Worker unit;  // the unit on it now, or last
  SlotCounts counts;
  long number = 0;  // of the unit on it now
  int cycle = 0;    // in which that unit started
  int fails_in_row = 0;
  bool running = false;
  bool waiting_device = false;
  bool had_unit = false;       // --auto: the next unit comes after a switch off and on
  bool done_in_cycle = false;  // cycle mode: its unit of this cycle has ended
  std::string result;          // of its last unit: "PASS", "FAIL ..."
};

// One ended unit, for the summary.
struct UnitRecord {
  std::string slot;
  long number;
  int cycle;
  std::string result;
  std::string full_check_sum;
  double seconds;
  std::string serial_number;  // "" without --serial
};

// A unit that was given a serial number keeps its files in SLOT/NNNNNN-SERIAL, so that
// the number finds them; what is no letter, digit, '.' or '-' in it becomes '_'.
void name_by_serial(Worker& u) {
  std::string suffix;
  for (const char c : u.serial_number) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    suffix += plain ? c : '_';
  }
  const fs::path named = u.dir.parent_path() / (u.dir.filename().string() + "-" + suffix);
  std::error_code ec;
  fs::rename(u.dir, named, ec);
  if (ec) return;  // it keeps its number's name
  if (u.sum_dir == u.dir) u.sum_dir = named;
  u.dir = named;
}

std::string six_digits(long n) {
  char text[16];
  std::snprintf(text, sizeof text, "%06ld", n);
  return text;
}

class Station {
 public:
  Station(StationPlatform& platform, const CommandLine& cl, fs::path parfile, std::string report,
          PinnedJob job, CountStore& store, StationCounts counts)
      : platform_(platform),
        cl_(cl),
        parfile_(std::move(parfile)),
        report_(std::move(report)),
        job_(std::move(job)),
        store_(store),
        counts_(std::move(counts)) {}

  int run(const std::vector<int>& items, const fs::path& sum_root);

 private:
  void make_slots(const fs::path& sum_root);
  int serve();
  bool start_idle_slots();
  void take_keys(const std::vector<StationKey>& keys);
  std::string summary_text() const;
  void report_station_end() const;
  void start_cycle();
  void start_slot(Slot& s);
  void ended(Worker& u);
  bool resolve(Slot& s);
  void save_counts();
  void report_end(Slot& s, bool counted);
  std::vector<std::string> screen() const;
  std::string slot_line(const Slot& s) const;
  void end_station(const std::string& why, bool stop_units = true);
  std::vector<Worker*> running() {
    std::vector<Worker*> units;
    for (Slot& s : slots_) {
      if (s.running) units.push_back(&s.unit);
    }
    return units;
  }

  StationPlatform& platform_;
  const CommandLine& cl_;
  fs::path parfile_;
  std::string report_;
  PinnedJob job_;
  CountStore& store_;
  StationCounts counts_;
  std::string listed_;
  bool sum_read_ = false;
  std::vector<Slot> slots_;
  std::vector<UnitRecord> records_;
  int cycle_ = 0;
  long passed_here_ = 0;  // units passed since the station started
  bool ending_ = false;
  bool stopped_units_ = false;  // a stop came while units were under way
  std::string end_reason_;
  int end_status_ = kExitEnd;
  std::size_t width_ = 4;
};

void Station::save_counts() {
  for (const Slot& s : slots_) counts_[s.name] = s.counts;
  std::string error;
  if (!store_.save(counts_, &error)) {
    std::fprintf(stderr, "tuflash: the counts were not kept: %s\n", error.c_str());
  }
}

void Station::end_station(const std::string& why, bool stop_units) {
  if (ending_) return;
  ending_ = true;
  end_reason_ = why;
  // Slots still waiting for a unit stop at once; with `stop_units` a unit being written
  // stops at its next block, else it is finished.
  std::vector<Worker*> stopped;
  for (Worker* u : running()) {
    if (stop_units || u->item == 0) stopped.push_back(u);
  }
  platform_.escape(stopped);
}

bool Station::resolve(Slot& s) {
  if (s.spec.empty()) return true;
  if (s.spec.rfind("serial=", 0) == 0 || s.spec.rfind("path=", 0) == 0) {
    std::string device;
    std::string error;
    if (!resolve_port(s.spec, &device, &error)) return false;
    s.device = device;
  }
  const SerialPort port = describe_serial_port(s.device);
  s.adapter = adapter_identity(port);
  if (s.pinned_serial.empty()) s.pinned_serial = port.serial;
  if (const std::string why = adapter_mismatch(s.pinned_serial, port); !why.empty()) {
    if (s.stopped.empty()) std::fprintf(stderr, "tuflash: %s: %s\n", s.name.c_str(), why.c_str());
    s.stopped = why;
  }
  return s.spec.empty() || platform_.device_present(s.device);
}

void Station::start_slot(Slot& s) {
  if (!resolve(s)) {
    s.waiting_device = true;
    return;
  }
  if (!s.stopped.empty()) {  // another adapter under its name: this slot takes no unit
    s.waiting_device = false;
    s.done_in_cycle = true;
    return;
  }
  s.waiting_device = false;
  if (cl_.auto_next) {  // each unit on its own: the job is looked at before each
    if (const std::string change = job_change(job_); !change.empty()) {
      std::fprintf(stderr, "tuflash: %s; the station stops\n", change.c_str());
      end_status_ = kExitJobChanged;
      end_station("job changed");
      return;
    }
  }
  s.number = s.counts.units + 1;
  s.cycle = cycle_;
  Worker u;
  u.name = s.name;
  u.device = s.spec.empty() ? "simulated T/U" : s.device;
  u.dir = s.base / six_digits(s.number);
  u.sum_dir = s.sum_base / six_digits(s.number);
  u.sum_read = sum_read_;
  std::string error;
  if (!make_directories({u}, &error)) {
    std::fprintf(stderr, "tuflash: %s\n", error.c_str());
    end_status_ = kExitUsage;
    end_station("directory");
    return;
  }
  std::vector<std::string> extra{"--wait-unit"};
  if (cl_.auto_next && s.had_unit) extra.emplace_back("--new-unit");
  if (cl_.progress) extra.emplace_back("--progress");
  if (!cl_.db.empty()) extra.insert(extra.end(), {"--cycle", std::to_string(s.cycle)});
  s.unit = std::move(u);
  const bool with_report = !report_.empty();
  s.running = platform_.start(s.unit, cl_, parfile_, listed_, with_report, extra);
  if (!s.running) ended(s.unit);
}

void Station::start_cycle() {
  ++cycle_;
  if (const std::string change = job_change(job_); !change.empty()) {
    std::fprintf(stderr, "tuflash: %s; the station stops\n", change.c_str());
    end_status_ = kExitJobChanged;
    end_station("job changed");
    return;
  }
  for (Slot& s : slots_) {
    s.done_in_cycle = false;
    start_slot(s);
  }
}

// A worker has ended: the unit passed, failed, or none came.
void Station::ended(Worker& u) {
  Slot& s = *std::find_if(slots_.begin(), slots_.end(),
                          [&](const Slot& slot) { return &slot.unit == &u; });
  s.running = false;
  const bool lost = !resolve(s);
  // A unit came when the worker got to its first item; without one, the slot only waited.
  const bool counted = u.item != 0;
  if (counted) {
    s.counts.units = s.number;
    const bool passed = u.status == kExitEnd;
    (passed ? s.counts.passed : s.counts.failed) += 1;
    s.fails_in_row = passed ? 0 : s.fails_in_row + 1;
    s.result = passed ? "PASS" : "FAIL " + u.result();
    s.had_unit = true;
    s.done_in_cycle = true;
    if (!u.serial_number.empty()) name_by_serial(u);
    records_.push_back({s.name, s.number, s.cycle, s.result,
                        passed && u.sum_read ? hex8(u.full_check_sum) : "-", u.seconds(),
                        u.serial_number});
    save_counts();
  } else {
    std::error_code ec;
    fs::remove_all(u.dir, ec);  // its directory held no unit
    if (u.sum_dir != u.dir) fs::remove_all(u.sum_dir, ec);
    // A worker that could not go on with its line (the device went away, or would not
    // open) leaves the slot waiting for it; one stopped by ESC or Ctrl-C leaves it idle.
    if (u.status != kExitStopped && u.status != kExitInterrupted) s.done_in_cycle = !lost;
  }
  s.waiting_device = lost || (!counted && u.status == kExitDevice);
  if (!report_.empty()) report_end(s, counted);
  if (counted && u.status == kExitEnd) ++passed_here_;
  if (cl_.limit > 0 && passed_here_ >= cl_.limit) end_station("limit", false);
}

void Station::report_end(Slot& s, bool counted) {
  const Worker& u = s.unit;
  if (!counted && u.status != kExitEnd && u.failed_item == 3 && u.status != kExitItemFailed) return;
  nlohmann::json line{{"station", counted ? "unit" : "no unit"},
                      {"slot", s.name},
                      {"device", u.device},
                      {"adapter", s.adapter},
                      {"cycle", s.cycle},
                      {"unit", s.number},
                      {"run", listed_},
                      {"result", counted ? (u.status == kExitEnd ? "pass" : "fail") : u.result()},
                      {"status", u.status},
                      {"seconds", u.seconds()}};
  // A slot that took no unit has left no directory.
  if (counted) line["directory"] = u.dir.string();
  if (u.ended && u.status != kExitEnd) {
    line["failed"] = {{"item", u.failed_item}, {"message", u.failed_code}, {"text", u.reason}};
  }
  if (!u.serial_number.empty()) line["serial_number"] = u.serial_number;
  if (u.sum_read) {
    // Read only when the items got that far: the unit passed, or its sum was compared. A
    // unit with a serial number has an image, and so a Full Check-Sum, of its own.
    const std::uint32_t expected =
        u.serial_number.empty() ? job_.expected_full_check_sum : u.expected_check_sum;
    line["full_check_sum"] = {{"expected", hex8(expected)}};
    if (u.ended && (u.status == kExitEnd || u.reason.rfind("Full Check-Sum", 0) == 0))
      line["full_check_sum"]["read"] = hex8(u.full_check_sum);
  }
  append_report_line(report_, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Station::slot_line(const Slot& s) const {
  std::string state;
  if (!s.stopped.empty() && !s.running) {
    state = "STOPPED: " + s.stopped;
  } else if (s.waiting_device) {
    state = "waiting for " + (s.spec.empty() ? s.device : s.spec);
  } else if (s.running) {
    state = s.unit.phase.empty() ? "starting" : s.unit.phase;
  } else if (!s.result.empty()) {
    state = s.result;
  } else {
    state = "idle";
  }
  // A long failure text is cut here, so that the counters and the device stay on the
  // screen; the summary and the report have it whole.
  constexpr std::size_t kStateWidth = 44;
  if (state.size() > kStateWidth) state = state.substr(0, kStateWidth - 3) + "...";
  std::string line = padded(s.name, width_) + " " + padded(state, 34) + " passed " +
                     std::to_string(s.counts.passed) + " failed " +
                     std::to_string(s.counts.failed) + " yield " + yield_text(s.counts);
  if (!s.unit.serial_number.empty()) line += "  serial " + s.unit.serial_number;
  if (s.fails_in_row >= kAttentionFailures) line += "  NEEDS ATTENTION";
  line += "  " + (s.spec.empty() ? std::string("simulated T/U") : s.device);
  if (!s.adapter.empty()) line += " (" + s.adapter + ")";
  return line;
}

std::vector<std::string> Station::screen() const {
  const SlotCounts total = total_of(counts_);
  std::vector<std::string> lines{"cycle " + std::to_string(cycle_) + "  passed " +
                                 std::to_string(total.passed) + " failed " +
                                 std::to_string(total.failed) + " yield " + yield_text(total)};
  for (const Slot& s : slots_) lines.push_back(slot_line(s));
  const bool busy =
      std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.running; });
  if (ending_) {
    lines.emplace_back(busy ? "ending: the units that run stop at their next block" : "ended");
  } else if (cl_.auto_next) {
    lines.emplace_back("each slot takes its next unit once it is switched off and on; ESC ends");
  } else {
    lines.emplace_back(busy ? "cycle " + std::to_string(cycle_) + " runs; ESC ends"
                            : "Enter: next cycle   ESC: end");
  }
  return lines;
}

void Station::make_slots(const fs::path& sum_root) {
  const std::vector<Worker> named = units_of(cl_, parfile_, sum_root, platform_.unit_ports());
  for (std::size_t i = 0; i < named.size(); ++i) {
    Slot s;
    s.name = named[i].name;
    if (!cl_.sim) {
      const std::string& given = cl_.ports[i];
      const bool by_identity = given.rfind("serial=", 0) == 0 || given.rfind("path=", 0) == 0;
      s.spec = by_identity ? given : named[i].device;
      if (given.rfind("serial=", 0) == 0) s.pinned_serial = given.substr(7);
      s.device = by_identity ? "" : named[i].device;
    } else {
      s.device = "simulated T/U";
    }
    s.base = named[i].dir;
    s.sum_base = named[i].sum_dir;
    s.counts = counts_[s.name];
    resolve(s);
    width_ = std::max(width_, s.name.size());
    slots_.push_back(std::move(s));
  }
  for (const Slot& s : slots_) counts_[s.name] = s.counts;
}

int Station::run(const std::vector<int>& items, const fs::path& sum_root) {
  std::vector<int> unit_items = items;
  unit_items.erase(std::remove(unit_items.begin(), unit_items.end(), 5), unit_items.end());
  listed_ = items_text(unit_items);
  sum_read_ = reads_full_check_sum(unit_items);
  make_slots(sum_root);
  std::printf("tuflash station: %s, items %s, %s, limit %s\n", parfile_.string().c_str(),
              items_text(items).c_str(), cl_.auto_next ? "auto" : "cycles",
              cl_.limit > 0 ? std::to_string(cl_.limit).c_str() : "none");
  for (const PinnedFile& f : job_.files) {
    std::printf("  %s %s\n    sha256 %s\n", f.role.c_str(), f.path.c_str(), f.sha256.c_str());
  }
  std::fflush(stdout);
  const int stop = serve();
  std::fputs(summary_text().c_str(), stdout);
  if (stop != 0 && stopped_units_) {
    std::fprintf(stderr, "tuflash: %s: every unit was stopped at its item\n",
                 platform_.stop_name(stop));
  }
  std::fflush(stdout);
  if (!report_.empty()) report_station_end();
  // Only now: a console that closes waits for the station to have said everything.
  platform_.end();
  return platform_.stop_status(stop, end_status_);
}

// A slot whose device has come back takes its unit of this cycle (each of its units with
// --auto); true while a slot still waits for its device.
bool Station::start_idle_slots() {
  bool looking = false;
  for (Slot& s : slots_) {
    if (s.running || ending_) continue;
    if (s.waiting_device || cl_.auto_next) {
      if (cl_.auto_next || !s.done_in_cycle) start_slot(s);
      looking = looking || s.waiting_device;
    }
  }
  return looking;
}

// Enter starts the next cycle once every slot has ended; ESC ends the station.
void Station::take_keys(const std::vector<StationKey>& keys) {
  for (const StationKey k : keys) {
    if (k == StationKey::kEsc) end_station("ESC");
    const bool idle =
        std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.running; });
    if (k == StationKey::kEnter && !cl_.auto_next && !ending_ && idle) start_cycle();
  }
}

// The slots until the station ends: the stop that ended it (SIGINT, Ctrl-C ...), or 0. The
// platform's keys and stops are taken from here on (until run() has said everything).
int Station::serve() {
  platform_.begin();
  int stop = 0;
  Clock::time_point next_pass_on{};
  start_cycle();
  for (;;) {
    platform_.show(screen());
    if (stop == 0) {
      stop = platform_.stop();
      // Only units under way when the stop came are stopped at their item.
      if (stop != 0) stopped_units_ = !running().empty();
    }
    if (stop != 0) {
      ending_ = true;
      if (end_reason_.empty()) end_reason_ = platform_.stop_name(stop);
      // Passed on again every so often, in case it came before a worker could take it.
      if (Clock::now() >= next_pass_on) {
        platform_.pass_stop(running());
        next_pass_on = Clock::now() + std::chrono::milliseconds(kLookMs);
      }
    }
    const bool busy =
        std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.running; });
    if (ending_ && !busy) break;
    const bool looking = start_idle_slots();
    const int timeout = stop != 0 || looking ? kLookMs : -1;
    take_keys(platform_.wait(running(), timeout, report_, [&](Worker& u) { ended(u); }));
  }
  platform_.show(screen());
  return stop;
}

// Every unit, in the order they ended, the totals and the slots that need attention.
std::string Station::summary_text() const {
  std::string text =
      "\n" + padded("slot", width_) + " unit   cycle Full Check-Sum     time result\n";
  for (const UnitRecord& r : records_) {
    char middle[80];
    std::snprintf(middle, sizeof middle, " %06ld %5d %-14s %6.1f s ", r.number, r.cycle,
                  r.full_check_sum.c_str(), r.seconds);
    text += padded(r.slot, width_) + middle + r.result;
    if (!r.serial_number.empty()) text += " (serial " + r.serial_number + ")";
    text += "\n";
  }
  const SlotCounts total = total_of(counts_);
  text += "\npassed " + std::to_string(total.passed) + " failed " + std::to_string(total.failed) +
          " yield " + yield_text(total) + " (" + end_reason_ + ")\n";
  for (const Slot& s : slots_) {
    if (s.fails_in_row >= kAttentionFailures) {
      text += s.name + " needs attention: " + std::to_string(s.fails_in_row) +
              " failed units in a row\n";
    }
  }
  return text;
}

void Station::report_station_end() const {
  const SlotCounts total = total_of(counts_);
  const nlohmann::json line{{"station", "end"},         {"cycles", cycle_},
                            {"units", records_.size()}, {"passed", total.passed},
                            {"failed", total.failed},   {"yield", yield_text(total)},
                            {"reason", end_reason_}};
  append_report_line(report_, line.dump());
}

}  // namespace

int run_station(StationPlatform& platform, const CommandLine& given,
                const std::function<int(CommandLine)>& run_one) {
  // Without --port or --sim the one slot is the default port, as for a run on one unit.
  CommandLine cl = given;
  if (!cl.sim && cl.ports.empty()) cl.ports.push_back(cl.port);
  if (cl.positional.size() != 1) {
    std::fputs("tuflash: --station needs exactly one PARFILE\nTry 'tuflash --help'.\n", stderr);
    return kExitUsage;
  }
  std::vector<int> items;
  std::string why;
  parse_run_items(cl.items, &items, &why);
  const fs::path parfile = fs::absolute(cl.positional[0]);
  const std::string report = cl.report.empty() ? "" : fs::absolute(cl.report).string();
  const fs::path sum_root = cl.sum_dir.empty() ? fs::path() : fs::absolute(cl.sum_dir);
  const std::string station_file =
      fs::absolute(cl.station_file.empty() ? default_station_file(parfile.string())
                                           : cl.station_file)
          .string();
  if (units_refused(cl, report, platform.unit_ports())) return kExitUsage;
  StationFile file(station_file);
  // With --db the counts are the record store's.
  std::unique_ptr<store::RecordStore> records = cl.db.empty() ? nullptr : open_record_store(cl.db);
  if (!cl.db.empty() && !records) return kExitUsage;
  std::unique_ptr<StoreCounts> in_store;
  if (records) {
    in_store = std::make_unique<StoreCounts>(
        *records, station_host_name() + " " + parfile.filename().string());
  }
  CountStore& store = in_store ? static_cast<CountStore&>(*in_store) : file;
  StationCounts counts;
  if (std::string error; !store.load(&counts, &error)) {
    std::fprintf(stderr, "tuflash: %s\n", error.c_str());
    return kExitUsage;
  }
  // The image once, before the job is pinned to it.
  if (std::find(items.begin(), items.end(), 5) != items.end()) {
    const int status = build_image_once(cl, parfile, run_one);
    if (status != kExitEnd) return status;
    std::fputs("\n", stdout);
  }
  PinnedJob job;
  std::string error;
  // A --serial address outside every write area would give no unit its number.
  store::SerialSpec serial;
  std::string ignored;
  const bool numbered =
      !cl.serial.empty() && store::parse_serial_spec(cl.serial, &serial, &ignored);
  const auto serial_fits = [&](const RunState& rs) {
    return numbered ? serial_misfit(rs, serial) : std::string();
  };
  if (const int status = pin_job(platform.no_terminal(), parfile.string(), items, cl.expect_image,
                                 &job, &error, serial_fits);
      status != kExitEnd) {
    std::fprintf(stderr, "tuflash: %s; the station does not start\n", error.c_str());
    return status;
  }
  Station station(platform, cl, parfile, report, std::move(job), store, std::move(counts));
  return station.run(items, sum_root);
}

}  // namespace tuflash
