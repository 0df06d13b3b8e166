// What the record store keeps of a run on one unit (store/record_store.h), taken from the
// unit's run state when its items have run: the job by its files' SHA-256, the area list
// as the writer run walked it with each write's transfer sum, the Full Check-Sum read and
// expected, the outcome. A UnitRecorder watches the unit while it runs, for the entry that
// failed.
#pragma once

#include <memory>
#include <string>

#include "protocol/unit.h"
#include "scripted/scripted_run.h"
#include "store/record_store.h"

namespace tuflash {

// Who ran the unit: the station, the slot and the line.
struct UnitIdentity {
  std::string host_name;
  std::string version;
  std::string slot;
  std::string device;
  std::string adapter;
  std::string serial_number;
  std::int64_t cycle = 0;
  // The job's image when the unit wrote a copy of its own (a serial number in it); "": the
  // Write-Data file the run used.
  std::string image_file;
};

class UnitRecorder final : public RunWatch {
 public:
  explicit UnitRecorder(UnitIdentity who) : who_(std::move(who)) {}
  // Now: when the unit's run begins.
  void begin() { started_at_ = store::utc_now(); }
  void walk_begin(Unit& unit) override;
  void entry_end(Unit& unit, int index, bool ok) override;
  // The unit's run as the store keeps it; `items` as --run listed them.
  store::UnitRun record(Unit& unit, const std::string& items, const RunOutcome& outcome) const;
  UnitIdentity& identity() { return who_; }

 private:
  UnitIdentity who_;
  std::string started_at_;
  bool walked_ = false;
  int failed_entry_ = -1;
};

// This machine's name, for the station.
std::string station_host_name();

}  // namespace tuflash

namespace tuflash {

// A --db value as the run keeps it: a SQLite file's name made absolute (the run moves to
// the parameter file's directory), a URL as it is.
std::string absolute_store_target(const std::string& db);

// The store `db` names, created or migrated, with its spool in the current directory and
// the spooled unit runs sent; null with the reason on standard error.
std::unique_ptr<store::RecordStore> open_record_store(const std::string& db);

// Writes `run` into `records`; what went to the spool, or was kept nowhere, is told on
// standard error. False: kept nowhere.
bool keep_unit_run(store::RecordStore& records, const store::UnitRun& run);

}  // namespace tuflash
