// tuflash history (see history_command.h).
#include "app/history_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/record_store.h"
#include "store/sql_connection.h"

namespace tuflash {

namespace {

// Also the status for a store that is missing, cannot be opened or cannot be read. It must not be
// negative: parse returns -1 for "go on".
constexpr int kHistoryUsage = 2;

struct HistoryArgs {
  std::string db = kDefaultStore;
  std::string format = "table";
  store::HistoryQuery query;
  // Kept apart from query.limit, which holds a value before any --limit is read: parse sets the
  // limit to 0 for --unit or --since only while this is false.
  bool limit_given = false;
};

int usage(const std::string& why) {
  std::fprintf(stderr,
               "tuflash: history: %s\nusage: tuflash history [--db STORE] [--unit SERIAL | "
               "--since TIME | --failed] [--format table|csv|json] [--limit N]\n",
               why.c_str());
  return kHistoryUsage;
}

// "2026-12-26", "2026-12-26 10:00", "2026-12-26T10:00:00Z": a time as the store writes
// them (UTC), cut where the caller stopped.
bool since_time(std::string text, std::string* since) {
  // The shape below has no Z, so it comes off first; a space between date and time becomes T, so
  // "2026-12-26 10:00Z" gives "2026-12-26T10:00".
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  const char* shape = "dddd-dd-ddTdd:dd:dd.ddd";
  // At least the year, at most the 23 characters of the shape: the upper bound keeps shape[i]
  // inside it.
  if (text.size() < 4 || text.size() > std::strlen(shape)) return false;
  // A d in the shape takes a digit, any other character must be the same, and the text may stop
  // anywhere after the year: 2026-12 passes, 2026/12 fails at index 4. *since is written only
  // after the whole text has passed.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  *since = text;
  return true;
}

// The value of option argv[*i] (as --x VALUE or --x=VALUE); null when there is none.
const char* value_of(int argc, char** argv, int* i, const std::string& name) {
  // --db=x gives a pointer just behind the = in argv, and --db= gives an empty text, which parse
  // refuses. --db x moves *i on to x, so that the loop in parse does not read x again as an
  // argument.
  const std::string arg = argv[*i];
  if (arg.rfind(name + "=", 0) == 0) return argv[*i] + name.size() + 1;
  if (arg == name && *i + 1 < argc) return argv[++*i];
  return nullptr;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one branch per option
int parse(int argc, char** argv, HistoryArgs* args) {
  // The result -1 tells history_main to go on; 0 after --help and 2 after a usage error end the
  // program. filters counts --unit, --since and --failed as they are met, so one of them given
  // twice also counts as two.
  int filters = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto is = [&](const char* name) {
      return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
    };
    // Stays null when no name in the list below matches, which is how the end of the loop knows an
    // unknown argument. --failed=1 ends there too, because --failed is compared whole.
    const char* value = nullptr;
    if (arg == "--failed") {
      args->query.failed = true;
      ++filters;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(
          "usage: tuflash history [--db STORE] [--unit SERIAL | --since TIME | --failed]\n"
          "                       [--format table|csv|json] [--limit N]\n",
          stdout);
      return 0;
    }
    for (const char* name : {"--db", "--unit", "--since", "--format", "--limit"}) {
      if (!is(name)) continue;
      value = value_of(argc, argv, &i, name);
      if (value == nullptr || *value == '\0') return usage(std::string(name) + " needs a value");
      if (arg.rfind("--db", 0) == 0) {
        args->db = value;
      } else if (arg.rfind("--unit", 0) == 0) {
        args->query.unit = value;
        ++filters;
      } else if (arg.rfind("--since", 0) == 0) {
        if (!since_time(value, &args->query.since))
          return usage(std::string("--since takes a UTC time as 2026-12-26 or 2026-12-26T10:00, "
                                   "not '") +
                       value + "'");
        ++filters;
      } else if (arg.rfind("--format", 0) == 0) {
        args->format = value;
        if (args->format != "table" && args->format != "csv" && args->format != "json")
          return usage("--format takes table, csv or json");
      } else {
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // The value is not empty, so a character left at *end is one strtol could not use, as in
        // 10x or abc. A number too large for long comes back as LONG_MAX and fails the upper
        // bound, which also makes the cast to int fit.
        if (*end != '\0' || n < 0 || n > 100000000) return usage("--limit takes a count (0: all)");
        args->query.limit = static_cast<int>(n);
        args->limit_given = true;
      }
      break;
    }
    if (value == nullptr) return usage("unknown argument '" + arg + "'");
  }
  if (filters > 1) return usage("--unit, --since and --failed exclude each other");
  // One unit's history, or a time's, is shown whole unless asked otherwise.
  if (!args->limit_given && (!args->query.unit.empty() || !args->query.since.empty()))
    args->query.limit = 0;
  return -1;
}

std::string hex_or_blank(const std::optional<std::uint32_t>& value) {
  // A missing sum stays blank, so it differs from a sum of 0, shown as 00000000. 0x1A2B gives
  // 00001A2B.
  if (!value) return "";
  char text[12];
  std::snprintf(text, sizeof text, "%08X", *value);
  return text;
}

std::string yield_percent(const store::YieldRow& y) {
  char text[16];
  // No runs give 0.0% instead of a division by zero; 7 passed of 8 give 87.5%.
  std::snprintf(
      text, sizeof text, "%.1f%%",
      y.runs == 0 ? 0.0 : 100.0 * static_cast<double>(y.passed) / static_cast<double>(y.runs));
  return text;
}

std::string csv_field(const std::string& text) {
  // Only a comma, a quote or a line break makes quoting necessary; a quote inside is then doubled,
  // so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return quoted + "\"";
}

// The header and the array below are two lists of 22 columns kept in the same order by hand: a new
// column goes into both at the same place. With no runs the header is still printed.
void print_csv(const store::History& h) {
  std::fputs(
      "id,started_at,ended_at,host_name,version,slot,cycle,device,adapter,serial_number,"
      "parameter_file,parameter_sha256,image_file,image_sha256,items,result,status,failed_item,"
      "message_code,message_text,full_check_sum_read,full_check_sum_expected\n",
      stdout);
  for (const store::UnitRun& r : h.runs) {
    const std::string fields[] = {r.id,
                                  r.started_at,
                                  r.ended_at,
                                  r.host_name,
                                  r.version,
                                  r.slot,
                                  std::to_string(r.cycle),
                                  r.device,
                                  r.adapter,
                                  r.serial_number,
                                  r.parameter_file,
                                  r.parameter_sha256,
                                  r.image_file,
                                  r.image_sha256,
                                  r.items,
                                  r.result,
                                  std::to_string(r.status),
                                  std::to_string(r.failed_item),
                                  std::to_string(r.message_code),
                                  r.message_text,
                                  hex_or_blank(r.full_check_sum_read),
                                  hex_or_blank(r.full_check_sum_expected)};
    std::string line;
    // The comma is left out while line is empty, so the first column, id, must have text: an empty
    // one would leave the second without its comma.
    for (const std::string& f : fields) line += (line.empty() ? "" : ",") + csv_field(f);
    std::fputs((line + "\n").c_str(), stdout);
  }
}

void print_json(const store::History& h) {
  using nlohmann::json;
  json runs = json::array();
  for (const store::UnitRun& r : h.runs) {
    json run = json::parse(store::unit_run_json(r));
    run.erase("areas");  // the history lists runs, not their areas
    run.erase("serial_sequence");
    run.erase("serial_value");
    runs.push_back(run);
  }
  const auto yields = [](const std::vector<store::YieldRow>& rows, const char* key) {
    json list = json::array();
    for (const store::YieldRow& y : rows)
      list.push_back({{key, y.name}, {"runs", y.runs}, {"passed", y.passed}});
    return list;
  };
  const json out{{"runs", runs},
                 {"yield", {{"jobs", yields(h.jobs, "job")}, {"slots", yields(h.slots, "slot")}}},
                 {"spooled", h.spooled}};
  // The -1 puts the whole document on one line. The replace handler turns bytes that are not valid
  // UTF-8, which would otherwise make dump throw, into the replacement character.
  std::fputs((out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
}

void print_table(const store::History& h) {
  std::printf("%-24s %-14s %-10s %-11s %s\n", "ended (UTC)", "slot", "serial", "result",
              "full sum  message");
  for (const store::UnitRun& r : h.runs) {
    std::string message;
    if (r.failed_item != 0) {
      message = "item " + std::to_string(r.failed_item) + ": message " +
                std::to_string(r.message_code) + " (" + r.message_text + ")";
    }
    std::printf("%-24s %-14s %-10s %-11s %-8s  %s\n", r.ended_at.c_str(),
                (r.slot.empty() ? r.device : r.slot).c_str(),
                (r.serial_number.empty() ? "-" : r.serial_number).c_str(), r.result.c_str(),
                hex_or_blank(r.full_check_sum_read).c_str(), message.c_str());
  }
  if (h.runs.empty()) std::puts("(no unit runs)");
  std::puts("");
  std::printf("%6s %6s %7s  %s\n", "runs", "passed", "yield", "job");
  for (const store::YieldRow& y : h.jobs) {
    std::printf("%6lld %6lld %7s  %s\n", static_cast<long long>(y.runs),
                static_cast<long long>(y.passed), yield_percent(y).c_str(), y.name.c_str());
  }
  std::puts("");
  std::printf("%6s %6s %7s  %s\n", "runs", "passed", "yield", "slot");
  for (const store::YieldRow& y : h.slots) {
    std::printf("%6lld %6lld %7s  %s\n", static_cast<long long>(y.runs),
                static_cast<long long>(y.passed), yield_percent(y).c_str(),
                y.name.empty() ? "(one unit)" : y.name.c_str());
  }
}

// Unit runs that wait in the spool here, counted without a server.
std::int64_t spool_waiting(const std::string& spool) {
  std::string ignored;
  std::unique_ptr<store::SqlConnection> db = store::open_sqlite(spool, false, &ignored);
  std::vector<store::SqlRow> rows;
  // The order matters: each test relies on the ones before it, down to the value in the first row.
  // Any failure counts as 0, since the number only adds a note to an error already printed.
  if (!db || !db->exec("SELECT COUNT(*) FROM spooled_run", {}, &rows, &ignored) || rows.empty() ||
      !rows[0][0])
    return 0;
  return std::stoll(*rows[0][0]);
}

}  // namespace

// Nothing but the help text reaches standard output before the whole history has been read, so a
// store that fails leaves it empty; the complaints go to standard error.
int history_main(int argc, char** argv) {
  HistoryArgs args;
  if (const int status = parse(argc, argv, &args); status >= 0) return status;
  std::error_code ec;
  const std::string spool = (std::filesystem::current_path(ec) / store::kSpoolFile).string();
  // Only a file store can be looked for on disk; a PostgreSQL target goes straight to open.
  if (!store::is_postgres_target(args.db) && !std::filesystem::exists(args.db, ec)) {
    std::fprintf(stderr, "tuflash: history: no record store %s (--db names one)\n",
                 args.db.c_str());
    return kHistoryUsage;
  }
  std::string error;
  // Opening it sends what waits in the spool.
  const std::unique_ptr<store::RecordStore> records =
      store::RecordStore::open(args.db, spool, false, &error);
  if (!records) {
    std::fprintf(stderr, "tuflash: history: %s\n", error.c_str());
    if (const std::int64_t waiting = spool_waiting(spool); waiting > 0) {
      std::fprintf(stderr, "tuflash: history: %lld unit runs wait in the spool %s\n",
                   static_cast<long long>(waiting), spool.c_str());
    }
    return kHistoryUsage;
  }
  store::History h;
  if (!records->history(args.query, &h, &error)) {
    std::fprintf(stderr, "tuflash: history: %s: %s\n", records->name().c_str(), error.c_str());
    return kHistoryUsage;
  }
  if (args.format == "csv") {
    print_csv(h);
  } else if (args.format == "json") {
    print_json(h);
  } else {
    print_table(h);
  }
  // The note goes to standard error, so CSV on standard output holds only the header and the rows;
  // JSON carries the number in "spooled" instead. The status stays 0.
  if (h.spooled > 0 && args.format != "json") {
    std::fprintf(stderr, "tuflash: history: %lld unit runs wait in the spool %s\n",
                 static_cast<long long>(h.spooled), spool.c_str());
  }
  return 0;
}

}  // namespace tuflash
