// The platform-neutral part of the station (see station.h).
#include "app/station.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/dos_name.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/write_all.h"
#include "check/parameter_check.h"
#include "protocol/unit.h"
#include "screens/startup.h"
#include "settings/run_state.h"

namespace tuflash {

namespace fs = std::filesystem;

// Keeps a station's pass and fail counts per slot in a JSON file, and fixes a job's files by their
// SHA-256 so that a later change can be noticed. Counts go out through counts_json and come back
// through parse_counts_json, with StationFile doing the file access. pin_job checks the parameter
// file first, then hashes what it names; job_change hashes the same paths again and reports the
// first difference. The remaining functions compare adapter serial numbers, derive the station
// file's name and turn input bytes into keys.
std::string yield_text(const SlotCounts& counts) {
  // Only ended units count, not units: 7 passed and 1 failed give "87.5 %". With none ended there
  // is nothing to divide by, hence the dash.
  const long ended = counts.passed + counts.failed;
  if (ended == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%",
                100.0 * static_cast<double>(counts.passed) / static_cast<double>(ended));
  return text;
}

SlotCounts total_of(const StationCounts& counts) {
  SlotCounts total;
  for (const auto& [name, c] : counts) {
    total.units += c.units;
    total.passed += c.passed;
    total.failed += c.failed;
  }
  return total;
}

std::string counts_json(const StationCounts& counts) {
  nlohmann::json slots = nlohmann::json::object();
  for (const auto& [name, c] : counts) {
    slots[name] = {{"units", c.units}, {"passed", c.passed}, {"failed", c.failed}};
  }
  const SlotCounts total = total_of(counts);
  // The totals are for whoever reads the file; parse_counts_json takes the slots alone.
  const nlohmann::json all{{"slots", slots}, {"passed", total.passed}, {"failed", total.failed}};
  // With the replace handler, a slot name that is not valid UTF-8 is written with replacement
  // characters; the default handler would throw.
  return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// On false, counts may already hold the slots read before the bad one, so use it only on true.
bool parse_counts_json(std::string_view text, StationCounts* counts, std::string* error) {
  counts->clear();
  const nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
  // The order matters: operator[] on a const object requires the key to exist, so contains is
  // asked first. Text that does not parse arrives as a discarded value, not as an exception.
  if (all.is_discarded() || !all.is_object() || !all.contains("slots") ||
      !all["slots"].is_object()) {
    *error = "not a station file (no \"slots\" object)";
    return false;
  }
  for (const auto& [name, c] : all["slots"].items()) {
    SlotCounts slot;
    for (auto [key, field] : {std::pair{"units", &slot.units}, std::pair{"passed", &slot.passed},
                              std::pair{"failed", &slot.failed}}) {
      // 0 passes; -1, 5.0 and "5" are all refused.
      if (!c.is_object() || !c.contains(key) || !c[key].is_number_integer() ||
          c[key].get<long>() < 0) {
        *error = "slot " + name + ": no count \"" + key + "\" of 0 or more";
        return false;
      }
      *field = c[key].get<long>();
    }
    (*counts)[name] = slot;
  }
  return true;
}

bool StationFile::load(StationCounts* counts, std::string* error) {
  counts->clear();
  std::string text;
  if (!read_file(path_, &text)) {
    // Only a missing file counts as empty. If any other failure did, a later save could replace
    // real counts with new ones.
    if (errno == ENOENT) return true;  // a new station
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  if (!parse_counts_json(text, counts, error)) {
    *error = path_ + ": " + *error;
    return false;
  }
  return true;
}

bool StationFile::save(const StationCounts& counts, std::string* error) {
  const std::string text = counts_json(counts);
  AtomicFile file;
  // The chain stops at the first failure, so commit is reached only after write_all has succeeded.
  if (!file.open(path_) || !write_all(file.fd(), text.data(), text.size()) || !file.commit()) {
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string PinnedJob::image_sha256() const {
  for (const PinnedFile& f : files) {
    // The role text must stay the same as the one pin_job gives the image; "" means no image was
    // pinned.
    if (f.role == "Write-Data image") return f.sha256;
  }
  return "";
}

namespace {

bool pin_file(std::vector<PinnedFile>* files, const char* role, const std::string& path,
              std::string* error) {
  std::string why;
  const std::string sha = sha256_of_file(path, &why);
  if (sha.empty()) {
    *error = std::string("the ") + role + " " + path + " cannot be read: " + why;
    return false;
  }
  // The absolute path lets job_change find the same file after the working directory has changed.
  files->push_back({role, fs::absolute(path).lexically_normal().string(), sha});
  return true;
}

}  // namespace

// Returns kExitEnd on success, otherwise the exit code of the step that refused. A refused job may
// already hold some pinned files; the expected checksum is set only on success.
int pin_job(Host& no_terminal, const std::string& parfile, const std::vector<int>& items,
            const std::string& expect_image, PinnedJob* job, std::string* error,
            const std::function<std::string(const RunState&)>& also) {
  *job = {};
  Unit unit(no_terminal);
  take_parfile(unit.rs, {parfile});
  // This must precede also() and the HEX precheck, which both work on unit.rs.
  const CheckReport report = check_parameters(unit);
  if (report.message != 0) {
    *error = "the parameter file " + parfile + " was refused";
    if (report.fault.line > 0) {
      *error += ": line " + std::to_string(report.fault.line) + " " + report.fault.text;
    }
    if (!report.fault.what.empty()) *error += " (" + report.fault.what + ")";
    return kExitParameterFile;
  }
  if (!pin_file(&job->files, "parameter file", dos_host_path(field_text(unit.rs.PARFILE)), error)) {
    return kExitParameterFile;
  }
  // The caller's own condition on the parameters: a non-empty answer is the reason for refusal.
  if (also) {
    if (std::string why = also(unit.rs); !why.empty()) {
      *error = std::move(why);
      return kExitUsage;
    }
  }
  const HexPrecheck precheck = precheck_hex_files(unit.rs);
  if (!precheck.passes()) {
    *error = "its HEX files would not give the image they describe";
    for (const std::string& finding : precheck.findings()) *error += "\n  " + finding;
    return kCheckFindings;
  }
  for (const HexFileCheck& hex : report.hex_files) {
    if (!hex.open_error.empty()) continue;  // nothing to pin; item 5 would tell it
    if (!pin_file(&job->files, "HEX file", dos_host_path(hex.name), error)) return kCheckFindings;
  }
  // Only items 2 and 4 make a missing image an error; with just 5 in the list the job is accepted
  // with no image pinned.
  const bool writes =
      std::any_of(items.begin(), items.end(), [](int item) { return item == 2 || item == 4; });
  const std::string image = dos_host_path(report.write_data_name);
  std::error_code ec;
  if (fs::exists(image, ec)) {
    if (!pin_file(&job->files, "Write-Data image", image, error)) return kExitJobChanged;
  } else if (writes) {
    *error = "the Write-Data image " + report.write_data_name +
             " does not exist (5 in --items builds it)";
    return kExitJobChanged;
  }
  // With no image pinned the hash is "", which differs from any expected value, so the job is
  // refused as "of no file".
  if (!expect_image.empty() && job->image_sha256() != expect_image) {
    *error = "the Write-Data image " + report.write_data_name + " has the SHA-256 " +
             (job->image_sha256().empty() ? std::string("of no file") : job->image_sha256()) +
             ", not " + expect_image;
    return kExitJobChanged;
  }
  job->expected_full_check_sum = unit.rs.FULLCHKSUM;
  return kExitEnd;
}

std::string job_change(const PinnedJob& job) {
  for (const PinnedFile& f : job.files) {
    std::string why;
    const std::string sha = sha256_of_file(f.path, &why);
    // Pinned hashes are never empty, so an unreadable file, whose hash is "", always counts as a
    // difference.
    if (sha == f.sha256) continue;
    return "the " + f.role + " " + f.path +
           (sha.empty() ? " cannot be read: " + why : " changed (SHA-256 " + sha + ")");
  }
  return "";
}

std::string adapter_mismatch(const std::string& pinned_serial, const SerialPort& now) {
  // A serial number missing on either side proves nothing, so it is no mismatch.
  if (pinned_serial.empty() || now.serial.empty() || now.serial == pinned_serial) return "";
  return "adapter serial " + now.serial + ", not " + pinned_serial;
}

std::string default_station_file(const std::string& parfile) {
  fs::path path(parfile);
  // Only the last extension is replaced: unit.v2.par gives unit.v2.station.json.
  path.replace_extension(".station.json");
  return path.string();
}

std::vector<StationKey> station_keys(std::string_view bytes, bool terminal) {
  std::vector<StationKey> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    if (ch == '\x1b') {
      // On a terminal, ESC with [ or O begins an arrow or function key, not the Esc key. The rest
      // of the bytes is dropped with it: "\r\x1b[A\n" gives one Enter. An ESC that ends the bytes
      // counts as Esc.
      if (terminal && i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) break;
      keys.push_back(StationKey::kEsc);
    } else if (ch == '\n' || (terminal && ch == '\r')) {
      // Off a terminal "\r" is ignored, so "\r\n" is one Enter.
      keys.push_back(StationKey::kEnter);
    }
  }
  return keys;
}

}  // namespace tuflash
