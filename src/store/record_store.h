// The record store: every unit run (one run of the start-menu items on one T/U) kept in a
// database, with its station, its job (the parameter file and the Write-Data image, by
// SHA-256, and the items), its areas with their transfer sums, and the station's counters
// and serial numbers beside them; answers what went into a unit, when, from which image,
// and whether it passed.
//
// One schema for both back ends (sql_connection.h): a SQLite file (the station's own) or a
// PostgreSQL server (a factory's). The store creates it and migrates an older one when it
// opens it (table schema_version); one made by a newer tool is refused. A unit run is
// written in one transaction under its own UUID, and written again it is left as it is, so
// a run sent twice is kept once.
//
// A PostgreSQL that goes away: a unit run that cannot be written goes into the local
// spool, a SQLite file (spool_path), and is sent when the server is back, at the next open
// and by history; rows leave the spool only once the server has them.
//
// A RecordStore is used by one thread; each worker process opens its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/sql_connection.h"

namespace tuflash::store {

// The schema this tool writes.
inline constexpr int kSchemaVersion = 1;

// The spool's file name, in the directory the tool was started in.
inline constexpr const char* kSpoolFile = "tuflash-spool.db";

// One entry of the area list as the run walked it.
struct AreaRun {
  int index = 0;                              // 1 for the list's first entry
  std::string kind;                           // "sector size", "erase", "write"
  std::uint32_t address = 0;                  // the sector-size code for a designation
  std::uint32_t operand = 0;                  // an erase's operand, a write's end (not written)
  std::optional<std::uint32_t> transfer_sum;  // writes that were sent
  bool ok = true;                             // false for the entry that failed
};

// One unit run, as the run on the unit ends.
struct UnitRun {
  std::string id;  // new_run_id(); the key that keeps a run from being kept twice
  // The station: the machine and the tool.
  std::string host_name;
  std::string version;
  // The job.
  std::string parameter_file;
  std::string parameter_sha256;
  std::string image_file;
  std::string image_sha256;  // "" when there was none (item 5 not run, the file missing)
  std::string items;         // "3,4,6"
  // The unit.
  std::string slot;           // the unit's name in a run of many units (its directory), or ""
  std::int64_t cycle = 0;     // the station's cycle, 0 outside the station
  std::string device;         // the serial device, "simulated T/U"
  std::string adapter;        // the USB adapter's identity, "" when none is known
  std::string serial_number;  // "" when the unit got none
  // With a serial number from a sequence (take_serial_number): the sequence and the
  // number. A unit that passed uses its number up; one that did not gives it back, for
  // the next unit.
  std::string serial_sequence;
  std::uint64_t serial_value = 0;
  std::string started_at;  // ISO 8601 UTC with milliseconds, utc_now()
  std::string ended_at;
  std::string result;  // "ok", "failed", "stopped", "interrupted"
  int status = 0;      // the run's exit status
  int failed_item = 0;
  int message_code = 0;  // the failed item's message (0 when none failed)
  std::string message_text;
  std::optional<std::uint32_t> full_check_sum_read;
  std::optional<std::uint32_t> full_check_sum_expected;
  std::vector<AreaRun> areas;
};

// A fresh random UUID (version 4), as text.
std::string new_run_id();
// Now, as UnitRun's times are written: "2026-12-26T01:02:03.456Z".
std::string utc_now();

struct HistoryQuery {
  std::string unit;     // one serial number's runs ("": every unit's)
  std::string since;    // runs that ended at or after this time (a prefix of ISO 8601)
  bool failed = false;  // only runs that did not pass
  int limit = 20;       // runs listed, newest first; 0: all
};

struct YieldRow {
  std::string name;  // the job ("DEMO.DAT DEMO.BIN 3,4 9f86d081884c") or the slot
  std::int64_t runs = 0;
  std::int64_t passed = 0;
};

struct History {
  std::vector<UnitRun> runs;  // without their areas
  std::vector<YieldRow> jobs;
  std::vector<YieldRow> slots;
  std::int64_t spooled = 0;  // unit runs that wait in the spool
};

class RecordStore {
 public:
  // Opens the store `target` names (a SQLite file, created when missing and `create`; or a
  // postgresql:// URL), creating or migrating its schema, and sends what the spool at
  // `spool_path` holds ("": no spool). Null with the reason; a reason never holds a
  // password.
  static std::unique_ptr<RecordStore> open(const std::string& target, const std::string& spool_path,
                                           bool create, std::string* error);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // `target` as it may be shown (the password of a URL is ***).
  const std::string& name() const { return name_; }

  // Writes `run` in one transaction (its id made when empty). When the server has gone
  // away it goes into the spool instead, and `*spooled` says so. False with the reason
  // when neither took it.
  bool record_run(const UnitRun& run_given, bool* spooled, std::string* error);

  // Sends the unit runs that wait in the spool; the number sent into `*sent`. False (the
  // rest still waiting) when the server refuses them.
  bool send_spool(int* sent, std::string* error);
  // How many unit runs wait in the spool.
  std::int64_t spooled_count();

  // The station's counters (name to value); those never stored are absent.
  bool load_counters(const std::string& station, std::map<std::string, std::int64_t>* counters,
                     std::string* error);
  // Sets each of `counters` in one transaction; others of the station stay.
  bool store_counters(const std::string& station,
                      const std::map<std::string, std::int64_t>& counters, std::string* error);

  // The next serial number of `sequence` for a unit about to run, starting at `first` for
  // a sequence not used before: the smallest number that a unit gave back, else the one
  // after the last taken. The number is held for that unit until its run is recorded.
  bool take_serial_number(const std::string& sequence, std::uint64_t first, std::uint64_t* number,
                          std::string* error);
  // A held number given back without a recorded run (the unit never started).
  bool give_back_serial_number(const std::string& sequence, std::uint64_t number,
                               std::string* error);

  bool history(const HistoryQuery& query, History* out, std::string* error);

 private:
  RecordStore(std::unique_ptr<SqlConnection> db, std::string name, std::string spool_path);
  bool create_schema(std::string* error);
  bool write_run(SqlConnection& db, const UnitRun& run, std::string* error);
  bool spool_run(const UnitRun& run, std::string* error);
  SqlConnection* spool(std::string* error);
  std::unique_ptr<SqlConnection> db_;
  std::string name_;
  std::string spool_path_;
  std::unique_ptr<SqlConnection> spool_;
};

// The run as JSON text and back (the spool's rows, history --format json).
std::string unit_run_json(const UnitRun& run);
bool unit_run_from_json(const std::string& text, UnitRun* run);

}  // namespace tuflash::store
