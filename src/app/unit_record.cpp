// A unit's run as the record store keeps it (see unit_record.h).
#include "app/unit_record.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/dos_name.h"
#include "base/sha256.h"
#include "settings/run_state.h"
#include "writer/area_walk.h"

namespace tuflash {

namespace {

// The reason for a failed read is dropped: a file that cannot be hashed does not keep the run from
// being recorded.
std::string sha256_of_dos_file(std::string_view dos_name) {
  std::string ignored;
  return sha256_of_file(dos_host_path(dos_name), &ignored);
}

bool lists(const std::string& items, char item) { return items.find(item) != std::string::npos; }

}  // namespace

std::string station_host_name() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size) == 0) return "unknown";
  return name;
#else
  // One byte less than the buffer is offered, so the zero at its end stays even if a long name is
  // cut without a terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
#endif
}

// Forgets a failure noted in an earlier walk, so that record() marks areas by the latest walk
// only.
void UnitRecorder::walk_begin(Unit& /*unit*/) {
  walked_ = true;
  failed_entry_ = -1;
}

// The index counts from 0, while the walked entries in record() count from 1.
void UnitRecorder::entry_end(Unit& /*unit*/, int index, bool ok) {
  if (!ok) failed_entry_ = index;
}

// Builds the whole row from the unit's state as it stands at the call, so it belongs after the
// items have run. It changes neither the recorder nor the store; keep_unit_run() does the storing.
store::UnitRun UnitRecorder::record(Unit& unit, const std::string& items,
                                    const RunOutcome& outcome) const {
  RunState& rs = unit.rs;
  store::UnitRun run;
  run.id = store::new_run_id();
  run.host_name = who_.host_name;
  run.version = who_.version;
  std::string parfile(field_text(rs.PARFILE));
  // The extension is replaced, so "UNIT.PAR" is recorded and hashed as "UNIT.DAT"; a name without
  // an extension stays as it is.
  if (const std::size_t dot = dos_extension_dot(parfile); dot != std::string::npos) {
    parfile = parfile.substr(0, dot) + ".DAT";
  }
  run.parameter_file = parfile;
  run.parameter_sha256 = sha256_of_dos_file(parfile);
  // The image the writer run sent, else the one the parameter file names.
  std::string image(field_text(rs.FILENAME).empty() ? field_text(rs.EDITFILE)
                                                    : field_text(rs.FILENAME));
  // An image name set through identity(), as the serial number's start hook does, goes before the
  // names in the unit's state.
  if (!who_.image_file.empty()) image = who_.image_file;
  run.image_file = image;
  run.image_sha256 = sha256_of_dos_file(image);
  run.items = items;
  run.slot = who_.slot;
  run.cycle = who_.cycle;
  run.device = who_.device;
  run.adapter = who_.adapter;
  run.serial_number = who_.serial_number;
  // If begin() was never called, the start is taken now, just before the end.
  run.started_at = started_at_.empty() ? store::utc_now() : started_at_;
  run.ended_at = store::utc_now();
  run.result = outcome.result;
  run.status = outcome.status;
  run.failed_item = outcome.failed_item;
  run.message_code = outcome.message_code;
  run.message_text = outcome.reason;
  // The T/U's Full Check-Sum is known once an item that asks for it has got it.
  const bool asks_sum =
      lists(items, '2') || lists(items, '4') || lists(items, '6') || lists(items, '7');
  // A sum of 0 is kept only when the run ended with status 0; after a failure it cannot be told
  // from a sum that was never read.
  if (asks_sum && (outcome.status == 0 || rs.FULLCHK != 0))
    run.full_check_sum_read = static_cast<std::uint32_t>(rs.FULLCHK);
  if (code_count(rs, 72) != 0) run.full_check_sum_expected = rs.FULLCHKSUM;
  if (walked_) {
    for (const WalkedEntry& e : walk_area_list(rs)) {
      const int index = e.index - 1;
      // Lists the entries below SCW_CNT and the failed one. With SCW_CNT 2 and failed entry 2,
      // indexes 0 and 1 are listed as ok, 2 as failed, and 3 ends the list; with no failure the
      // list ends at 2.
      if (index >= rs.SCW_CNT && index != failed_entry_) break;
      store::AreaRun area;
      area.index = e.index;
      area.kind = area_kind_name(e.kind);
      area.address = static_cast<std::uint32_t>(e.adr1);
      area.operand = static_cast<std::uint32_t>(e.adr2);
      area.ok = index != failed_entry_;
      if (e.kind == 3 && area.ok)
        area.transfer_sum = static_cast<std::uint32_t>(rs.SCW_ADR[index].cw_chk);
      run.areas.push_back(area);
    }
  }
  return run;
}

}  // namespace tuflash

namespace tuflash {

// A relative file name is tied to the current directory: "runs.db" in /work becomes
// "/work/runs.db". An empty or PostgreSQL target is no path and passes unchanged, as does a name
// that cannot be resolved.
std::string absolute_store_target(const std::string& db) {
  if (db.empty() || store::is_postgres_target(db)) return db;
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(db, ec);
  return ec ? db : path.string();
}

// The reason for a failure is printed here, so a caller need only test for null.
std::unique_ptr<store::RecordStore> open_record_store(const std::string& db) {
  std::error_code ec;
  const std::string spool = (std::filesystem::current_path(ec) / store::kSpoolFile).string();
  std::string error;
  std::unique_ptr<store::RecordStore> records =
      store::RecordStore::open(absolute_store_target(db), spool, true, &error);
  if (!records) std::fprintf(stderr, "tuflash: %s\n", error.c_str());
  return records;
}

// A run that went to the spool counts as kept and gives true with a notice. False means it was
// kept in neither place, which the end hook of UnitKeeping turns into a failed status if the run
// was good until then.
bool keep_unit_run(store::RecordStore& records, const store::UnitRun& run) {
  bool spooled = false;
  std::string error;
  if (!records.record_run(run, &spooled, &error)) {
    std::fprintf(stderr, "tuflash: the unit run was not recorded: %s\n", error.c_str());
    return false;
  }
  if (spooled) {
    std::fprintf(stderr, "tuflash: %s; the unit run waits in the spool %s\n", error.c_str(),
                 store::kSpoolFile);
  }
  return true;
}

}  // namespace tuflash
