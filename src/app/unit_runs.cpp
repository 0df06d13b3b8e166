// The platform-neutral part of a run on many units (see unit_runs.h).
#include "app/unit_runs.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/unit_names.h"
#include "observe/report.h"
#include "screens/startup.h"
#include "scripted/scripted_run.h"

namespace tuflash {

namespace fs = std::filesystem;

void take_lines(LinePipe& pipe, std::string_view data,
                const std::function<void(std::string_view)>& take) {
  pipe.partial.append(data);
  std::size_t begin = 0;
  for (std::size_t eol; (eol = pipe.partial.find('\n', begin)) != std::string::npos;
       begin = eol + 1) {
    take(std::string_view(pipe.partial).substr(begin, eol - begin));
  }
  pipe.partial.erase(0, begin);
}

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

std::string hex8(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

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
                             const fs::path& sum_root) {
  std::vector<std::string> names;
  if (cl.sim) {
    for (int i = 1; i <= cl.sim_units; ++i) names.push_back("sim" + std::to_string(i));
  } else {
    // A name beside the parameter file that is no directory (the device's own link, say)
    // is passed over.
    names = unit_names(cl.ports, [&](const std::string& name) {
      std::error_code ec;
      const fs::path path = parfile.parent_path() / name;
      return fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(path, ec);
    });
  }
  std::vector<Worker> units(names.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    Worker& u = units[i];
    u.name = names[i];
    u.device = cl.sim ? "simulated T/U" : fs::absolute(cl.ports[i]).string();
    u.dir = parfile.parent_path() / u.name;
    u.sum_dir = sum_root.empty() ? u.dir : sum_root / u.name;
  }
  return units;
}

bool make_directories(const std::vector<Worker>& units, std::string* error) {
  for (const Worker& u : units) {
    for (const fs::path& dir : {u.dir, u.sum_dir}) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
      if (ec) {
        *error = "cannot make the directory " + dir.string() + ": " + ec.message();
        return false;
      }
    }
  }
  return true;
}

void take_event(Worker& u, std::string_view line) {
  UnitEvent e = parse_unit_event(line);
  switch (e.kind) {
    case UnitEvent::kItem:
      u.item = e.a;
      u.entry = u.entries = 0;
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
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (line.is_discarded() || !line.is_object()) return;
  if (line.contains("run") && !line.contains("item")) return;
  line["unit"] = u.name;
  line["device"] = u.device;
  append_report_line(report, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void report_unit(const Worker& u, const std::string& report, const std::string& listed) {
  nlohmann::json line{{"unit", u.name},     {"device", u.device},
                      {"run", listed},      {"result", u.status == kExitEnd ? "ok" : u.result()},
                      {"status", u.status}, {"seconds", u.seconds()}};
  if (u.status == kExitEnd && u.sum_read) line["full_check_sum"] = hex8(u.full_check_sum);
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
    if (u.entries > 0 && (u.item == 2 || u.item == 4))
      state += ", entry " + std::to_string(u.entry) + " of " + std::to_string(u.entries);
  }
  return padded(u.name, width) + " " + padded(items, 10) + " " + state;
}

// The summary table. The result, which may be long, is its last column.
std::string summary(const std::vector<Worker>& units, const std::string& items) {
  const std::size_t width = name_width(units, 4);
  const std::size_t items_width = std::max<std::size_t>(items.size(), 5);
  std::string text = "\n" + padded("unit", width) + " " + padded("items", items_width) +
                     " Full Check-Sum     time result\n";
  for (const Worker& u : units) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " %-14s %6.1f s ",
                  u.status == kExitEnd && u.sum_read ? hex8(u.full_check_sum).c_str() : "-",
                  u.seconds());
    text += padded(u.name, width) + " " + padded(items, items_width) + tail + u.result() + "\n";
  }
  return text;
}

int units_status(const std::vector<Worker>& units) {
  int status = kExitEnd;
  for (const Worker& u : units) {
    if (u.status == kExitEnd) continue;
    const int unit_status =
        u.status == kExitInterrupted || u.status == kExitStopped ? u.status : kExitItemFailed;
    if (status == kExitEnd || unit_status == kExitInterrupted ||
        (unit_status == kExitStopped && status == kExitItemFailed))
      status = unit_status;
    std::fprintf(stderr, "tuflash: %s: %s\n", u.name.c_str(), u.result().c_str());
  }
  return status;
}

}  // namespace tuflash
