// The platform-neutral part of a run on many units (see unit_runs.h).
#include "app/unit_runs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/serial_ports.h"
#include "app/unit_names.h"
#include "base/hex_text.h"
#include "observe/report.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"

namespace tuflash {

namespace fs = std::filesystem;

// A chunk read from the pipe may end in the middle of a line, so the rest waits in `partial` for
// the next call. With "ab" waiting, the data "c\nde\nf" gives `take` "abc" and then "de", and
// leaves "f".
void take_lines(LinePipe& pipe, std::string_view data,
                const std::function<void(std::string_view)>& take) {
  pipe.partial.append(data);
  std::size_t begin = 0;
  for (std::size_t eol; (eol = pipe.partial.find('\n', begin)) != std::string::npos;
       begin = eol + 1) {
    // The view leaves out the newline and points into `partial` itself: it holds only during the
    // call, so `take` must copy what it keeps and must not change this pipe's `partial`. An empty
    // line arrives as an empty view.
    take(std::string_view(pipe.partial).substr(begin, eol - begin));
  }
  // Erased once, after the loop, because `begin` and the views count from the start of `partial`.
  // Without a newline `begin` is still 0 and nothing goes.
  pipe.partial.erase(0, begin);
}

// The order of the tests matters: the end event's item and message are used only when that event
// came, and a worker that ended without one is described by its signal or exit status alone.
std::string Worker::result() const {
  if (!done) return "running";
  if (status == kExitEnd) return "ok";
  if (!start_error.empty()) return "not started: " + start_error;
  if (ended) {
    const char* how = status == kExitInterrupted ? "interrupted"
                      : status == kExitStopped   ? "stopped"
                                                 : "failed";
    std::string text = "item " + std::to_string(failed_item) + " " + how + ": message " +
                       std::to_string(failed_code);
    if (!reason.empty()) text += " (" + reason + ")";
    return text;
  }
  // A worker that a passed-on SIGINT met before it could take it.
  if (signal == SIGINT && item == 0) return "stopped before its first item";
  const std::string how =
      signal != 0 ? "by signal " + std::to_string(signal) : "with status " + std::to_string(status);
  return "worker ended " + how + " (see " + name + "/" + kScreenFile + ")";
}

// An empty list gives false. prepare_units keeps the answer in each worker's `sum_read`, so that
// the summary and the report show no sum, rather than the initial 0, for a run that reads none.
bool reads_full_check_sum(const std::vector<int>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](int item) { return item == 2 || item == 4 || item == 6 || item == 7; });
}

// Fills on the right and does not cut: a longer text keeps its whole length and pushes the later
// columns along.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The width of the name column: the longest name, at least `least`.
std::size_t name_width(const std::vector<Worker>& units, std::size_t least) {
  std::size_t width = least;
  for (const Worker& u : units) width = std::max(width, u.name.size());
  return width;
}

// The units, their directories beside the parameter file, and where their Check-Sum
// files go: into each one's own directory, or with --sum-dir DIR into DIR/NAME.
std::vector<Worker> units_of(const CommandLine& cl, const fs::path& parfile,
                             const fs::path& sum_root, const UnitPorts& ports) {
  std::vector<std::string> names;
  // Simulated units need no ports: with `sim_units` 3 the names are sim1, sim2 and sim3.
  if (cl.sim) {
    for (int i = 1; i <= cl.sim_units; ++i) names.push_back("sim" + std::to_string(i));
  } else {
    // A name beside the parameter file that is no directory (the device's own link, say)
    // is passed over.
    names = unit_names(cl.ports, [&](const std::string& name) {
      if (ports.reserved(name)) return true;
      std::error_code ec;
      const fs::path path = parfile.parent_path() / name;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as
      // existing; is_directory follows the link, so one that leads to a directory can serve as the
      // unit's directory.
      return fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(path, ec);
    });
  }
  // `names[i]` and `cl.ports[i]` are paired by index below, so the names must stay in the order of
  // the ports, one for each.
  std::vector<Worker> units(names.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    Worker& u = units[i];
    u.name = names[i];
    u.device = cl.sim ? "simulated T/U" : ports.device(cl.ports[i]);
    if (!cl.sim) u.adapter = adapter_identity(describe_serial_port(u.device));
    u.dir = parfile.parent_path() / u.name;
    u.sum_dir = sum_root.empty() ? u.dir : sum_root / u.name;
  }
  return units;
}

std::vector<std::string> worker_command(const Worker& u, const CommandLine& cl,
                                        const fs::path& parfile, const std::string& listed,
                                        const std::string& events, const std::string& report,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"tuflash",   "--run",           listed, "--events-fd", events,
                                   "--sum-dir", u.sum_dir.string()};
  if (cl.sim) {
    args.emplace_back("--sim");
  } else {
    args.insert(args.end(), {"--port", u.device});
  }
  if (!cl.trace.empty()) {
    // Only the file name of --trace is kept, so that units do not write into one file: with
    // logs/t.txt, the unit sim1 writes t.txt in its own directory.
    args.insert(args.end(), {"--trace", (u.dir / fs::path(cl.trace).filename()).string()});
  }
  if (!report.empty()) args.insert(args.end(), {"--report", report});
  if (!cl.db.empty()) args.insert(args.end(), {"--db", cl.db, "--slot", u.name});
  if (!cl.serial.empty()) args.insert(args.end(), {"--serial", cl.serial});
  args.insert(args.end(), extra.begin(), extra.end());
  // "--" ends the options, so `extra` has to come before it and the parameter file is the one
  // positional argument.
  args.insert(args.end(), {"--", parfile.string()});
  return args;
}

// Stops at the first directory that fails; those already made stay. `*error` is written only when
// the result is false.
bool make_directories(const std::vector<Worker>& units, std::string* error) {
  for (const Worker& u : units) {
    for (const fs::path& dir : {u.dir, u.sum_dir}) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      // A path that exists but is no directory becomes an error here even if create_directories
      // reported none.
      if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
      if (ec) {
        *error = "cannot make the directory " + dir.string() + ": " + ec.message();
        return false;
      }
    }
  }
  return true;
}

// Brings the worker's record up to date from one line. The end event sets `ended` and the outcome
// but not `done`, so result() goes on saying "running" until the caller marks the worker as done.
void take_event(Worker& u, std::string_view line) {
  UnitEvent e = parse_unit_event(line);
  switch (e.kind) {
    case UnitEvent::kItem:
      u.item = e.a;
      // The counts of the item before are cleared, so that status_line shows no entry count until
      // this item's first entry event.
      u.entry = u.entries = 0;
      u.phase = "item " + std::to_string(e.a);
      break;
    case UnitEvent::kWaiting:
      u.phase = "waiting for a unit";
      break;
    case UnitEvent::kSwitchOff:
      u.phase = "waiting for the unit to be switched off";
      break;
    case UnitEvent::kErase:
      u.phase = "erasing";
      break;
    case UnitEvent::kWrite:
      u.phase = "writing " + std::to_string(e.a) + " %";
      break;
    case UnitEvent::kSerial:
      u.serial_number = std::move(e.serial_number);
      u.expected_check_sum = e.expected_check_sum;
      break;
    case UnitEvent::kEntry:
      u.entry = e.a;
      u.entries = e.b;
      break;
    case UnitEvent::kEnd:
      u.ended = true;
      u.status = e.a;
      u.failed_item = e.b;
      u.failed_code = e.c;
      u.reason = std::move(e.reason);
      u.full_check_sum = e.full_check_sum;
      break;
    case UnitEvent::kNone:
      break;
  }
}

void take_report_line(const Worker& u, std::string_view text, const std::string& report) {
  // With the last argument false a parse error gives a discarded value instead of an exception, so
  // a half-written line is simply passed over.
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (line.is_discarded() || !line.is_object()) return;
  // A line with both "run" and "item" is kept; "run" without "item" marks the line for the whole
  // run.
  if (line.contains("run") && !line.contains("item")) return;
  line["unit"] = u.name;
  line["device"] = u.device;
  if (!u.adapter.empty()) line["adapter"] = u.adapter;
  // The indent of -1 keeps the object on one line, as a report of lines needs. Bytes that are not
  // valid UTF-8 are replaced; the default handler would throw.
  append_report_line(report, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void report_unit(const Worker& u, const std::string& report, const std::string& listed) {
  // The status is tested before result() is asked, so a unit that succeeded is "ok" here whether
  // or not `done` is set yet.
  nlohmann::json line{{"unit", u.name},     {"device", u.device},
                      {"run", listed},      {"result", u.status == kExitEnd ? "ok" : u.result()},
                      {"status", u.status}, {"seconds", u.seconds()}};
  if (u.status == kExitEnd && u.sum_read) line["full_check_sum"] = hex8(u.full_check_sum);
  if (!u.adapter.empty()) line["adapter"] = u.adapter;
  if (!u.serial_number.empty()) line["serial_number"] = u.serial_number;
  // Without an end event the failed item and message would be their initial zeros, so "failed" is
  // left out and "result" alone tells what happened.
  if (u.ended && u.status != kExitEnd) {
    line["failed"] = {{"item", u.failed_item}, {"message", u.failed_code}, {"text", u.reason}};
  }
  line["directory"] = u.dir.string();
  append_report_line(report, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string status_line(const Worker& u, const std::string& items, std::size_t width) {
  std::string state;
  if (u.done) {
    state = u.result();
  } else if (u.item == 0) {
    state = "starting";
  } else {
    state = "item " + std::to_string(u.item);
    // Entries are counted for the writer items 2 and 4 only, and not before the first entry event
    // has given a total above 0.
    if (u.entries > 0 && (u.item == 2 || u.item == 4))
      state += ", entry " + std::to_string(u.entry) + " of " + std::to_string(u.entries);
  }
  if (!u.serial_number.empty()) state = "serial " + u.serial_number + ", " + state;
  return padded(u.name, width) + " " + padded(items, 10) + " " + state;
}

// The summary table. The result, which may be long, is its last column.
std::string summary(const std::vector<Worker>& units, const std::string& items) {
  // The minimum widths here and below are those of the headings: 4 for "unit", 5 for "items".
  const std::size_t width = name_width(units, 4);
  const std::size_t items_width = std::max<std::size_t>(items.size(), 5);
  // The adapters' column, when one of the units has an adapter that says who it is.
  std::size_t adapter_width = 0;
  for (const Worker& u : units) adapter_width = std::max(adapter_width, u.adapter.size());
  // Heading and rows both go through this function, so the column appears or vanishes in all of
  // them together; a unit without an adapter gets "-". `serial` works the same way.
  const auto adapter = [&](const std::string& text) {
    return adapter_width == 0 ? std::string()
                              : padded(text.empty() ? "-" : text, adapter_width) + " ";
  };
  // The serial numbers' column, when a unit was given one.
  std::size_t serial_width = 0;
  for (const Worker& u : units) serial_width = std::max(serial_width, u.serial_number.size());
  const auto serial = [&](const std::string& text) {
    return serial_width == 0
               ? std::string()
               : padded(text.empty() ? "-" : text, std::max<std::size_t>(serial_width, 6)) + " ";
  };
  std::string text = "\n" + padded("unit", width) + " " + padded("items", items_width) +
                     " Full Check-Sum     time " + adapter("adapter") + serial("serial") +
                     "result\n";
  for (const Worker& u : units) {
    char tail[64];
    // The widths match the heading: 14 for "Full Check-Sum", then 6 digits and " s" under "time".
    // The string from hex8 is a temporary that lives until the snprintf call is over, so its
    // c_str() is good for the call.
    std::snprintf(tail, sizeof tail, " %-14s %6.1f s ",
                  u.status == kExitEnd && u.sum_read ? hex8(u.full_check_sum).c_str() : "-",
                  u.seconds());
    text += padded(u.name, width) + " " + padded(items, items_width) + tail + adapter(u.adapter) +
            serial(u.serial_number) + u.result() + "\n";
  }
  return text;
}

int units_status(const std::vector<Worker>& units) {
  int status = kExitEnd;
  for (const Worker& u : units) {
    if (u.status == kExitEnd) continue;
    // Every status other than success, interrupt and stop counts as a failed item, also the -1 of
    // a worker that has none.
    const int unit_status =
        u.status == kExitInterrupted || u.status == kExitStopped ? u.status : kExitItemFailed;
    // The status only moves up from success to failure to stop to interrupt, whatever the order of
    // the units: a failed unit followed by a stopped one gives kExitStopped, and so does the
    // reverse.
    if (status == kExitEnd || unit_status == kExitInterrupted ||
        (unit_status == kExitStopped && status == kExitItemFailed))
      status = unit_status;
    std::fprintf(stderr, "tuflash: %s: %s\n", u.name.c_str(), u.result().c_str());
  }
  return status;
}

// True means refused, with the reason already printed. Simulated units skip the port check, so
// `ports.apart` is needed only for real ones.
bool units_refused(const CommandLine& cl, const std::string& report, const UnitPorts& ports) {
  std::string error;
  if (!cl.sim && !ports.apart(cl.ports, &error)) {
    std::fprintf(stderr, "tuflash: %s\n", error.c_str());
    return true;
  }
  if (!cl.trace.empty()) {
    const std::string name = fs::path(cl.trace).filename().string();
    // A value such as logs/ has an empty file name. The name of the screen file is refused because
    // each unit's directory already uses it for the worker's output.
    if (name.empty() || name == "." || name == ".." || name == kScreenFile) {
      std::fprintf(stderr,
                   "tuflash: --trace %s: each unit's trace is this name in its directory; it "
                   "needs a file name other than %s\n",
                   cl.trace.c_str(), kScreenFile);
      return true;
    }
  }
  if (!report.empty()) {
    // Append mode tries the report without losing what it holds; a file that did not exist is left
    // behind empty.
    std::FILE* file = std::fopen(report.c_str(), "ab");
    if (file == nullptr) {
      std::fprintf(stderr, "tuflash: cannot open the report %s: %s\n", report.c_str(),
                   std::strerror(errno));
      return true;
    }
    std::fclose(file);
  }
  return false;
}

// Works on a copy of the command line and takes out what belongs to the units: ports, simulation,
// trace and station. What is not reset, --report for one, reaches `run_one` as given.
int build_image_once(const CommandLine& cl, const fs::path& parfile,
                     const std::function<int(CommandLine)>& run_one) {
  CommandLine one = cl;
  one.run = "5";
  one.ports.clear();
  one.port_given = false;
  one.sim = false;
  one.sim_units = 1;
  one.trace.clear();
  one.station = false;
  one.items = "4";
  one.items_given = false;
  one.auto_next = false;
  one.limit = 0;
  one.expect_image.clear();
  one.station_file.clear();
  one.positional = {parfile.string()};
  return run_one(one);
}

int prepare_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one,
                  const UnitPorts& ports, UnitsRun* run) {
  if (cl.positional.size() != 1) {
    std::fputs("tuflash: --run needs exactly one PARFILE\nTry 'tuflash --help'.\n", stderr);
    return kExitUsage;
  }
  std::vector<int> items;
  std::string why;
  parse_run_items(cl.run, &items, &why);
  // Every name as meant where the tool was started: item 5 moves to the parameter file's
  // directory.
  run->parfile = fs::absolute(cl.positional[0]);
  // An empty name is not made absolute, since the later code takes an empty report to mean none;
  // `sum_root` is treated the same way.
  run->report = cl.report.empty() ? "" : fs::absolute(cl.report).string();
  const fs::path sum_root = cl.sum_dir.empty() ? fs::path() : fs::absolute(cl.sum_dir);

  // Comes before item 5, so that a command line that is refused costs no image build.
  if (units_refused(cl, run->report, ports)) return kExitUsage;
  run->units = units_of(cl, run->parfile, sum_root, ports);

  // Item 5 once, here, before any worker reads the Write-Data file. Its run opens no
  // line, so it has nothing for a trace: the units' traces are in their directories.
  if (std::find(items.begin(), items.end(), 5) != items.end()) {
    const int status = build_image_once(cl, run->parfile, run_one);
    if (status != kExitEnd) return status;
    // Every 5 is taken out, so the workers do not build the image again: 5, 2, 5 leaves 2. If
    // nothing is left, the run has succeeded here, with no worker and no directory.
    items.erase(std::remove(items.begin(), items.end(), 5), items.end());
    if (items.empty()) return kExitEnd;
    std::fputs("\n", stdout);
  }
  // The units' directories once item 5 has passed: a run that its HEX files end leaves none.
  if (std::string error; !make_directories(run->units, &error)) {
    std::fprintf(stderr, "tuflash: %s\n", error.c_str());
    return kExitUsage;
  }
  run->listed = items_text(items);
  for (Worker& u : run->units) u.sum_read = reads_full_check_sum(items);
  return kUnitsGoOn;
}

int finish_units(const UnitsRun& run, const char* stop_name, int stop_status) {
  std::fputs(summary(run.units, run.listed).c_str(), stdout);
  if (stop_name != nullptr) {
    std::fprintf(stderr, "tuflash: %s: every unit was stopped at its item\n", stop_name);
  }
  // Called after a stop as well, because it also names the units that did not succeed; only its
  // value is then set aside for `stop_status`.
  const int status = units_status(run.units);
  return stop_name != nullptr ? stop_status : status;
}

}  // namespace tuflash
