// The run report (see report.h).
#include "observe/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/dos_name.h"
#include "base/hex_text.h"
#include "base/sha256.h"
#include "check/parameter_check.h"
#include "observe/output_files.h"
#include "protocol/unit.h"
#include "say/messages.h"
#include "settings/message_code.h"
#include "settings/run_state.h"
#include "writer/area_walk.h"

namespace tuflash {

namespace {

using nlohmann::json;

// The time since the epoch is split into whole seconds and a rest: 1500 ms gives 1 and 500,
// printed as 1970-01-01T00:00:01.500Z. gmtime hands out storage shared by the whole process, so
// its result is copied at once.
std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  const std::tm tm = *std::gmtime(&seconds);  // the foreground alone asks
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

// A file named the DOS way, with its SHA-256 (or why there is none).
json file_entry(std::string_view dos_name) {
  json file{{"name", std::string(dos_name)}};
  std::string error;
  const std::string sha = sha256_of_file(dos_host_path(dos_name), &error);
  // An empty digest is the sign of failure, and the reason is then in error; an entry carries
  // either "sha256" or "error", not both.
  if (sha.empty()) {
    file["error"] = error;
  } else {
    file["sha256"] = sha;
  }
  return file;
}

// The message each item shows when it succeeds.
bool succeeded(int item, int message) {
  switch (item) {
    case 2:
    case 4:
      return message == kFlashWritten;
    case 5:
      return message == kWriteDataMade;
    case 6:
      return message == kFullCheckSumCompared;
    default:
      return message == kFullCheckSumCalculated;
  }
}

// Lists HEXFILE up to its first empty name. Each file is read whole into memory and checked as one
// text; one that cannot be opened here keeps just the fields from file_entry().
json hex_files(RunState& rs) {
  json files = json::array();
  for (const DosName& entry : rs.HEXFILE) {
    if (entry[0] == '\0') break;
    const std::string name = dos_join(field_text(rs.HEXDRV), entry.data());
    json file = file_entry(name);
    std::string bytes;
    if (std::FILE* f = dos_fopen(name, "rb")) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
      std::fclose(f);
      // The check works on the live run state, so pa is saved and put back: making the report must
      // not change it.
      const std::int32_t pa = rs.pa;
      const HexFileCheck check = check_hex_text(rs, bytes);
      rs.pa = pa;
      json placed = json::object();
      json passed_over = json::object();
      for (const auto& [type, n] : check.records_by_type) {
        char key[4];
        // Types 0 to 2 are counted under records_read and higher ones under records_passed_over:
        // type 2 becomes key "02" in the first, type 3 key "03" in the second.
        std::snprintf(key, sizeof key, "%02X", type);
        (type <= 2 ? placed : passed_over)[key] = n;
      }
      file["records_read"] = placed;
      file["records_passed_over"] = passed_over;
      // Without data there is no lowest or highest address to give, so both fields are left out.
      if (check.any_data) {
        file["data_bytes"] = check.data_bytes;
        file["range"] = {hex8(check.low), hex8(check.high)};
      }
    }
    files.push_back(file);
  }
  return files;
}

}  // namespace

Report::Report(std::string path, std::string device)
    : path_(std::move(path)), device_(std::move(device)) {}

// Clears what the previous item left behind. Start and end begin equal, so an item that shows no
// message ends, in the record, when it started.
void Report::item_begin(Unit& /*unit*/, int /*item*/) {
  active_ = true;
  message_ = 0;
  failed_entry_ = -1;
  failure_.clear();
  start_ = end_ = std::chrono::system_clock::now();
}

// Remembers the entry that failed for the walk in record(). A later success does not clear it; a
// later failure replaces it.
void Report::entry_end(Unit& /*unit*/, int index, bool ok) {
  if (!ok) failed_entry_ = index;
}

// The last message of an item counts: record() judges success by it and takes its time as the end.
// Messages outside an item are ignored.
void Report::message(Unit& /*unit*/, int code) {
  if (!active_) return;
  message_ = code;
  end_ = std::chrono::system_clock::now();
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the record's fields in order
std::string Report::record(RunState& rs, int item) const {
  // Indexed by the low two bits of PARITY, so the index stays within the table; 0 and 2 both mean
  // no parity. BITLENGTH is stored less 5: 3 stands for 8 data bits.
  static const char* const kParity[] = {"none", "odd", "none", "even"};
  json r{
      {"start", iso_time(start_)},
      {"end", iso_time(end_)},
      {"item", item},
      {"device", device_},
      {"line",
       {{"speed_bps", rs.BAUDRATE},
        {"data_bits", rs.BITLENGTH + 5},
        {"parity", kParity[rs.PARITY & 3]},
        {"stop_bits", rs.STOPBIT}}},
  };
  std::string parfile(field_text(rs.PARFILE));
  if (const std::size_t dot = dos_extension_dot(parfile); dot != std::string::npos) {
    parfile = parfile.substr(0, dot) + ".DAT";
  }
  r["parameter_file"] = file_entry(parfile);
  const bool ok = succeeded(item, message_);
  if (item == 2 || item == 4 || item == 5)
    r["write_data_file"] = file_entry(field_text(rs.FILENAME));
  if (item == 2 || item == 4) {
    json entries = json::array();
    for (const WalkedEntry& e : walk_area_list(rs)) {
      const int index = e.index - 1;
      // The walk numbers its entries from 1, failed_entry_ and SCW_ADR from 0. Entries below
      // SCW_CNT are listed, and the failed one too: with SCW_CNT 3 and failed_entry_ 3, entries 1
      // to 4 appear, the fourth with ok false, and the fifth ends the list.
      if (index >= rs.SCW_CNT && index != failed_entry_) break;
      json entry{
          {"index", e.index}, {"kind", area_kind_name(e.kind)}, {"ok", index != failed_entry_}};
      if (e.kind == 1) {
        entry["code"] = e.adr1;
      } else {
        entry["address"] = hex8(static_cast<std::uint32_t>(e.adr1));
        entry[e.kind == 2 ? "operand" : "end"] = hex8(static_cast<std::uint32_t>(e.adr2));
      }
      if (e.kind == 3) {
        entry["transfer_sum"] = hex8(static_cast<std::uint32_t>(rs.SCW_ADR[index].cw_chk));
      }
      entries.push_back(entry);
    }
    r["entries"] = entries;
  }
  if (item != 5) {
    json full = json::object();
    // The sum read is given only after success, so a failed item shows neither "read" nor "match".
    // The match needs both sums and compares them as unsigned 32-bit values.
    if (ok) full["read"] = hex8(static_cast<std::uint32_t>(rs.FULLCHK));
    if (code_count(rs, 72) != 0) full["expected"] = hex8(rs.FULLCHKSUM);
    if (full.contains("read") && full.contains("expected")) {
      full["match"] = static_cast<std::uint32_t>(rs.FULLCHK) == rs.FULLCHKSUM;
    }
    r["full_check_sum"] = full;
  }
  if (item == 5) r["hex_files"] = hex_files(rs);
  r["outcome"] = {{"message", message_}, {"text", message_text(rs, message_)}, {"ok", ok}};
  if (!failure_.empty()) r["outcome"]["os_error"] = failure_;
  // Indent -1 keeps the object on one line, as the file's format needs. Bytes that are not valid
  // UTF-8, possible in names and messages, are replaced; the default handler would throw.
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_report_line(const std::string& path, const std::string& object) {
  const std::string line = object + "\n";
  // A line cut short (a full disk) would run into the next one: the file is then cut back
  // to the lines it had.
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  // A file that does not exist yet counts as 0 bytes, so a failed first line leaves it empty. If
  // the size cannot be learned, ec is set and nothing is cut.
  const std::uintmax_t size_before = existed ? std::filesystem::file_size(path, ec) : 0;
  const bool can_cut_back = !ec;
  std::FILE* file = std::fopen(path.c_str(), "ab");  // appended to, never rewritten
  bool written = file != nullptr && std::fwrite(line.data(), 1, line.size(), file) == line.size();
  int saved = errno;
  // stdio may hold the line back until the close, so a full disk can show only here. The errno of
  // an earlier failure is kept, since it is the first cause.
  if (file != nullptr && std::fclose(file) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written) return;
  if (file != nullptr && can_cut_back) std::filesystem::resize_file(path, size_before, ec);
  output_file_failed(OutputFile::kReport, path, saved);
}

void Report::item_end(Unit& unit, int item) {
  if (!active_) return;
  active_ = false;
  // Kept before the append, so last_line() gives the object even when the file could not be
  // written.
  last_line_ = record(unit.rs, item);
  append_report_line(path_, last_line_);
}

}  // namespace tuflash
