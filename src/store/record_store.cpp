// The record store (see record_store.h): its schema, the unit runs and the spool.
#include "store/record_store.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "base/hex_text.h"

namespace tuflash::store {

namespace {

// Schema 1. Times are ISO 8601 text in UTC, which sorts as time does in both back ends;
// sums are eight hex digits as the Check-Sum file writes them.
constexpr const char* kSchema1 = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS station (
  host_name TEXT NOT NULL, version TEXT NOT NULL, PRIMARY KEY (host_name, version));
CREATE TABLE IF NOT EXISTS job (
  id TEXT PRIMARY KEY, parameter_file TEXT NOT NULL, parameter_sha256 TEXT NOT NULL,
  image_file TEXT NOT NULL, image_sha256 TEXT NOT NULL, items TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS unit_run (
  id TEXT PRIMARY KEY, host_name TEXT NOT NULL, version TEXT NOT NULL,
  job_id TEXT NOT NULL REFERENCES job (id), slot TEXT NOT NULL, cycle BIGINT NOT NULL,
  device TEXT NOT NULL, adapter TEXT NOT NULL, serial_number TEXT,
  started_at TEXT NOT NULL, ended_at TEXT NOT NULL, result TEXT NOT NULL,
  status INTEGER NOT NULL, failed_item INTEGER NOT NULL, message_code INTEGER NOT NULL,
  message_text TEXT NOT NULL, full_check_sum_read TEXT, full_check_sum_expected TEXT);
CREATE INDEX IF NOT EXISTS unit_run_ended ON unit_run (ended_at);
CREATE INDEX IF NOT EXISTS unit_run_serial ON unit_run (serial_number);
CREATE INDEX IF NOT EXISTS unit_run_job ON unit_run (job_id, result, ended_at);
CREATE INDEX IF NOT EXISTS unit_run_slot ON unit_run (slot, result);
CREATE TABLE IF NOT EXISTS area (
  run_id TEXT NOT NULL REFERENCES unit_run (id), idx INTEGER NOT NULL, kind TEXT NOT NULL,
  address TEXT NOT NULL, operand TEXT NOT NULL, transfer_sum TEXT, ok INTEGER NOT NULL,
  PRIMARY KEY (run_id, idx));
CREATE TABLE IF NOT EXISTS counter (
  station TEXT NOT NULL, name TEXT NOT NULL, value BIGINT NOT NULL, PRIMARY KEY (station, name));
CREATE TABLE IF NOT EXISTS serial_sequence (name TEXT PRIMARY KEY, next_number BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS serial_number (
  sequence TEXT NOT NULL, number BIGINT NOT NULL, state TEXT NOT NULL,
  PRIMARY KEY (sequence, number));
)sql";

// The spool: each unit run whole, as JSON, under its id.
constexpr const char* kSpoolSchema =
    "CREATE TABLE IF NOT EXISTS spooled_run (id TEXT PRIMARY KEY, record TEXT NOT NULL)";

// An absent sum becomes NULL, while a sum of 0 is still written as digits, so a reader can tell
// "not read" from "read as zero".
SqlValue hex_or_null(const std::optional<std::uint32_t>& value) {
  if (!value) return std::nullopt;
  return hex8(*value);
}

// The way back from hex_or_null. NULL and empty text both give no value; text that is not hex
// makes std::stoul throw, so use it only on columns that hex_or_null filled.
std::optional<std::uint32_t> hex_value(const SqlValue& text) {
  if (!text || text->empty()) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(*text, nullptr, 16));
}

// NULL and empty text come out alike. That suits serial_number, which write_run stores as NULL
// when it is empty.
std::string text_of(const SqlValue& value) { return value ? *value : std::string(); }
// Numbers come back from the connection as text. NULL counts as 0, so MAX(version) over an empty
// schema_version reads as version 0.
std::int64_t int_of(const SqlValue& value) {
  return value && !value->empty() ? std::stoll(*value) : 0;
}

// Runs `body` between BEGIN and COMMIT; a failure anywhere rolls back.
bool in_transaction(SqlConnection& db, const std::function<bool(std::string*)>& body,
                    std::string* error) {
  // When the transaction cannot begin there is nothing to undo, so this returns without a
  // ROLLBACK.
  if (!db.exec(db.begin_write(), {}, nullptr, error)) return false;
  // A body that returns false skips the COMMIT. A COMMIT that fails takes the same way out through
  // the ROLLBACK.
  if (body(error) && db.exec("COMMIT", {}, nullptr, error)) return true;
  // A failing ROLLBACK must not overwrite *error, which holds the reason the caller needs.
  std::string ignored;
  db.exec("ROLLBACK", {}, nullptr, &ignored);
  return false;
}

// The id rests on the contents and the items, not on file names. The same files under new names
// are therefore the same job, and the names stored first stay.
std::string job_id(const UnitRun& run) {
  return run.parameter_sha256 + "/" + run.image_sha256 + "/" + run.items;
}

}  // namespace

// Makes a random UUID. The id is the key of unit_run and of spooled_run, so a run that is sent
// twice can be recognised by it.
std::string new_run_id() {
  std::random_device device;
  // The 64-bit seed takes one random word in its upper half and another in its lower half, with
  // the clock mixed in by exclusive or.
  std::mt19937_64 bits(
      (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uint64_t hi = bits();
  std::uint64_t lo = bits();
  // The low 16 bits of `hi` are the third group of the text. Their top digit is replaced by 4, so
  // 0xABCD becomes 0x4BCD.
  hi = (hi & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};  // version 4
  // The shift clears the top two bits and the OR sets the first, so the fourth group begins with
  // 8, 9, a or b.
  lo = (lo >> 2) | (std::uint64_t{1} << 63);                   // RFC 4122 variant: 10...
  char text[40];
  // `hi` fills the groups of 8, 4 and 4 digits, `lo` those of 4 and 12. The zero padding keeps the
  // length at 36 characters, which fit in `text` with the final NUL.
  std::snprintf(text, sizeof text,
                "%08" PRIx64 "-%04" PRIx64 "-%04" PRIx64 "-%04" PRIx64 "-%012" PRIx64, hi >> 32,
                (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48, lo & std::uint64_t{0xFFFFFFFFFFFF});
  return text;
}

// Every field has a fixed width, so comparing two of these texts compares the times. The store
// relies on that for ORDER BY, MAX and the --since filter.
std::string utc_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Whole seconds go through the calendar and the remainder is printed as the fraction:
  // 1700000000123 ms gives second 1700000000 and ".123".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the other way round from
  // gmtime_r.
  gmtime_s(&tm, &seconds);
#else
  gmtime_r(&seconds, &tm);
#endif
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

// Takes over the connection but runs no statement; open() does the work that can fail. An empty
// spool path turns the spool off in every method that checks it.
RecordStore::RecordStore(std::unique_ptr<SqlConnection> db, std::string name,
                         std::string spool_path)
    : db_(std::move(db)), name_(std::move(name)), spool_path_(std::move(spool_path)) {}

RecordStore::~RecordStore() = default;

// Loads the library, connects, makes the schema and then sends what the spool holds. A failure at
// any step gives null with the reason, and the connection goes with its owner.
std::unique_ptr<RecordStore> RecordStore::open(const std::string& target,
                                               const std::string& spool_path, bool create,
                                               std::string* error) {
  // This form of the target goes into the messages and name_; the connection itself is opened with
  // the full target.
  const std::string name = redacted_target(target);
  std::string why;
  // The back end's library is loaded only now; a machine without it is told which package
  // it lacks.
  const bool postgres = is_postgres_target(target);
  // Without built back ends the library check is skipped, and the open below reports the reason
  // instead.
  if (store_backends_built() &&
      !(postgres ? postgres_client_loaded(&why) : sqlite_library_loaded(&why))) {
    *error = "--db " + name + ": " + library_unloadable(postgres, why);
    return nullptr;
  }
  // `create` matters to SQLite alone; a PostgreSQL database has to exist already.
  std::unique_ptr<SqlConnection> db =
      postgres ? open_postgres(target, &why) : open_sqlite(target, create, &why);
  if (!db) {
    *error = "cannot open the record store " + name + ": " + why;
    return nullptr;
  }
  // Only a server can go away; a SQLite store is its own spool.
  std::unique_ptr<RecordStore> store(
      new RecordStore(std::move(db), name, is_postgres_target(target) ? spool_path : ""));
  // Must come before the spool is sent, because write_run inserts into these tables.
  if (!store->create_schema(&why)) {
    *error = "record store " + name + ": " + why;
    return nullptr;
  }
  // send_spool wants a place for its count, which open() does not pass on.
  int sent = 0;
  if (!store->spool_path_.empty() && !store->send_spool(&sent, &why)) {
    *error = "record store " + name + ": the spool " + store->spool_path_ + " was not sent: " + why;
    return nullptr;
  }
  return store;
}

// First looks at the version without a transaction, and only if it is not this one does it lock,
// create the tables and look again.
bool RecordStore::create_schema(std::string* error) {
  SqlConnection& db = *db_;
  // A store of this schema is taken as it is, without a write (history may only read it).
  std::vector<SqlRow> found;
  // On a new store the table is missing and this query fails, which is expected. It runs outside a
  // transaction because PostgreSQL refuses further statements in one after an error.
  std::string ignored;
  if (db.exec("SELECT MAX(version) FROM schema_version", {}, &found, &ignored) && !found.empty() &&
      int_of(found[0][0]) == kSchemaVersion)
    return true;
  return in_transaction(
      db,
      [&](std::string* why) {
        // Two programs may find a new store at the same moment. On PostgreSQL the second waits
        // here until the first commits, then reads the version the first wrote and changes
        // nothing.
        if (!db.exec(db.schema_lock(), {}, nullptr, why)) return false;
        std::vector<SqlRow> rows;
        // A store of another program has tables but not ours: refused below by the version.
        if (!db.exec_script(kSchema1, why)) return false;
        // Read again under the lock, since the answer from before the transaction may be out of
        // date.
        if (!db.exec("SELECT MAX(version) FROM schema_version", {}, &rows, why)) return false;
        const std::int64_t found = rows.empty() ? 0 : int_of(rows[0][0]);
        // Returning false also rolls back any table the script has just added, so a newer store is
        // left as it was.
        if (found > kSchemaVersion) {
          *why = "its schema " + std::to_string(found) +
                 " was made by a newer tuflash (this one writes " + std::to_string(kSchemaVersion) +
                 ")";
          return false;
        }
        // Migrations from older schemas go here, each in this transaction.
        if (found == kSchemaVersion) return true;
        // The table has no key, so the old rows are deleted first to leave exactly one version
        // row.
        return db.exec("DELETE FROM schema_version", {}, nullptr, why) &&
               db.exec("INSERT INTO schema_version (version) VALUES ($1)",
                       {std::to_string(kSchemaVersion)}, nullptr, why);
      },
      error);
}

// Writes the run and all that belongs to it in one transaction, so no run is stored with part of
// its areas. Station and job come before the run, and the run before its areas, because job_id and
// run_id refer to rows that must exist.
bool RecordStore::write_run(SqlConnection& db, const UnitRun& run, std::string* error) {
  return in_transaction(
      db,
      [&](std::string* why) {
        if (!db.exec("INSERT INTO station (host_name, version) VALUES ($1, $2) ON CONFLICT DO "
                     "NOTHING",
                     {run.host_name, run.version}, nullptr, why))
          return false;
        // Many runs share a job. The first one inserts it and the later ones meet the same id and
        // change nothing.
        if (!db.exec("INSERT INTO job (id, parameter_file, parameter_sha256, image_file, "
                     "image_sha256, items) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                     {job_id(run), run.parameter_file, run.parameter_sha256, run.image_file,
                      run.image_sha256, run.items},
                     nullptr, why))
          return false;
        // RETURNING gives a row only for an insert that took place, so an empty result means that
        // this id was already stored.
        std::vector<SqlRow> inserted;
        if (!db.exec(
                "INSERT INTO unit_run (id, host_name, version, job_id, slot, cycle, device, "
                "adapter, serial_number, started_at, ended_at, result, status, failed_item, "
                "message_code, message_text, full_check_sum_read, full_check_sum_expected) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, "
                "$17, $18) ON CONFLICT DO NOTHING RETURNING id",
                {run.id, run.host_name, run.version, job_id(run), run.slot,
                 std::to_string(run.cycle), run.device, run.adapter,
                 run.serial_number.empty() ? SqlValue() : SqlValue(run.serial_number),
                 run.started_at, run.ended_at, run.result, std::to_string(run.status),
                 std::to_string(run.failed_item), std::to_string(run.message_code),
                 run.message_text, hex_or_null(run.full_check_sum_read),
                 hex_or_null(run.full_check_sum_expected)},
                &inserted, why))
          return false;
        // Leaving here also protects the serial number: after a failed run it was freed and may be
        // held by another unit, which a second update would disturb.
        if (inserted.empty()) return true;  // kept already: sent before
        for (const AreaRun& a : run.areas) {
          if (!db.exec("INSERT INTO area (run_id, idx, kind, address, operand, transfer_sum, ok) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
                       {run.id, std::to_string(a.index), a.kind, hex8(a.address), hex8(a.operand),
                        hex_or_null(a.transfer_sum), a.ok ? "1" : "0"},
                       nullptr, why))
            return false;
        }
        // A run without a sequence took no number from the store, so there is none to settle.
        if (run.serial_sequence.empty()) return true;
        // A pass uses the number up; anything else gives it back for the next unit.
        return db.exec("UPDATE serial_number SET state = $1 WHERE sequence = $2 AND number = $3",
                       {run.result == "ok" ? "used" : "free", run.serial_sequence,
                        std::to_string(run.serial_value)},
                       nullptr, why);
      },
      error);
}

// Tries the store, then once more after a reconnect, then the spool. True with *spooled set means
// the run is kept only in the spool, and *error then says why the store did not take it.
bool RecordStore::record_run(const UnitRun& run_given, bool* spooled, std::string* error) {
  *spooled = false;
  UnitRun run = run_given;
  // The id is fixed before the first attempt. If the server committed but its answer was lost, the
  // second attempt or the spool brings the same id and the run is stored once.
  if (run.id.empty()) run.id = new_run_id();
  std::string why;
  if (write_run(*db_, run, &why)) return true;
  // A SQLite store gets no second attempt and has no spool, so its failure is final.
  if (!db_->is_postgres()) {
    *error = "record store " + name_ + ": " + why;
    return false;
  }
  // The server went away since the store was opened: once more on a new connection, else
  // into the spool.
  std::string reconnect_why;
  // reconnect() returns false while the connection is still good, so a statement the server
  // refused is not repeated and the run goes on to the spool. `why` keeps the reason of the last
  // write, not that of the reconnect.
  if (db_->reconnect(&reconnect_why) && write_run(*db_, run, &why)) return true;
  if (spool_path_.empty()) {
    *error = "record store " + name_ + ": " + why;
    return false;
  }
  std::string spool_why;
  if (!spool_run(run, &spool_why)) {
    *error = "record store " + name_ + ": " + why + "; the spool " + spool_path_ +
             " did not take the unit run either: " + spool_why;
    return false;
  }
  *spooled = true;
  *error = "record store " + name_ + ": " + why;
  return true;
}

// Opens the spool on first need and keeps it open for later calls. The pointer stays owned by
// spool_.
SqlConnection* RecordStore::spool(std::string* error) {
  if (spool_) return spool_.get();
  // Passes true so that the file is created, which happens only when a run has to be saved; the
  // reading methods pass false.
  std::unique_ptr<SqlConnection> db = open_sqlite(spool_path_, true, error);
  // On failure spool_ stays null, so the next call tries again from the start.
  if (!db || !db->exec(kSpoolSchema, {}, nullptr, error)) return nullptr;
  spool_ = std::move(db);
  return spool_.get();
}

// The whole run goes in as JSON, so the spool needs no station, job or area tables. A run already
// waiting under this id is left as it is.
bool RecordStore::spool_run(const UnitRun& run, std::string* error) {
  SqlConnection* db = spool(error);
  return db != nullptr &&
         db->exec("INSERT INTO spooled_run (id, record) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                  {run.id, unit_run_json(run)}, nullptr, error);
}

// Gives 0 when there is no spool, it cannot be opened or the query fails, so history() can show
// its lists regardless.
std::int64_t RecordStore::spooled_count() {
  std::string ignored;
  if (spool_path_.empty()) return 0;
  if (!spool_) {
    // No spool file, nothing waits: history does not create one.
    std::unique_ptr<SqlConnection> db = open_sqlite(spool_path_, false, &ignored);
    if (!db) return 0;
    spool_ = std::move(db);
  }
  std::vector<SqlRow> rows;
  if (!spool_->exec("SELECT COUNT(*) FROM spooled_run", {}, &rows, &ignored) || rows.empty())
    return 0;
  return int_of(rows[0][0]);
}

// Sends the waiting runs in the order they were spooled and stops at the first that fails. That
// run and those after it stay in the spool for the next open().
bool RecordStore::send_spool(int* sent, std::string* error) {
  *sent = 0;
  if (spool_path_.empty()) return true;
  if (!spool_) {
    std::unique_ptr<SqlConnection> db = open_sqlite(spool_path_, false, error);
    if (!db) return true;  // no spool file: nothing waits
    // Kept open, so a later spool_run() uses the same connection.
    spool_ = std::move(db);
  }
  // All rows are read before the loop begins, so the DELETE below does not disturb a query still
  // under way.
  std::vector<SqlRow> rows;
  if (!spool_->exec("SELECT id, record FROM spooled_run ORDER BY rowid", {}, &rows, error)) {
    // A spool file without the table (made by something else, or empty): nothing waits.
    return spool_->exec(kSpoolSchema, {}, nullptr, error);
  }
  for (const SqlRow& row : rows) {
    UnitRun run;
    // A record that cannot be read stops the sending and stays in the spool; it is neither skipped
    // nor deleted.
    if (!unit_run_from_json(text_of(row[1]), &run)) {
      *error = "the spooled unit run " + text_of(row[0]) + " cannot be read";
      return false;
    }
    // Sent, then taken out: a crash between the two sends it again, which the server
    // keeps once.
    if (!write_run(*db_, run, error)) return false;
    if (!spool_->exec("DELETE FROM spooled_run WHERE id = $1", {row[0]}, nullptr, error))
      return false;
    // Counts runs both sent and taken out: if the second of three fails, *sent is 1.
    ++*sent;
  }
  return true;
}

bool RecordStore::load_counters(const std::string& station,
                                std::map<std::string, std::int64_t>* counters, std::string* error) {
  std::vector<SqlRow> rows;
  if (!db_->exec("SELECT name, value FROM counter WHERE station = $1", {station}, &rows, error))
    return false;
  // Emptied only after the query has succeeded, so a failure leaves the caller's counters
  // untouched.
  counters->clear();
  for (const SqlRow& row : rows) (*counters)[text_of(row[0])] = int_of(row[1]);
  return true;
}

// All counters are written or none. The values are totals that replace the stored ones, and a
// counter missing from the map keeps its row.
bool RecordStore::store_counters(const std::string& station,
                                 const std::map<std::string, std::int64_t>& counters,
                                 std::string* error) {
  SqlConnection& db = *db_;
  return in_transaction(
      db,
      [&](std::string* why) {
        for (const auto& [counter, value] : counters) {
          // `excluded` is the row this INSERT offered, so an existing counter takes the new value
          // instead of failing on its key.
          if (!db.exec("INSERT INTO counter (station, name, value) VALUES ($1, $2, $3) ON "
                       "CONFLICT (station, name) DO UPDATE SET value = excluded.value",
                       {station, counter, std::to_string(value)}, nullptr, why))
            return false;
        }
        return true;
      },
      error);
}

// Hands out the lowest number given back, or else the next new one, and marks it held until
// write_run or give_back_serial_number settles it. With `first` 100 two units get 100 and 101; if
// 100 fails, the next unit gets 100 again. *number counts only when true is returned, as the
// commit comes last.
bool RecordStore::take_serial_number(const std::string& sequence, std::uint64_t first,
                                     std::uint64_t* number, std::string* error) {
  SqlConnection& db = *db_;
  return in_transaction(
      db,
      [&](std::string* why) {
        std::vector<SqlRow> rows;
        // The sequence's row is locked first (PostgreSQL: FOR UPDATE below), so that two
        // units that take at once get two numbers.
        if (!db.exec("INSERT INTO serial_sequence (name, next_number) VALUES ($1, $2) ON "
                     "CONFLICT DO NOTHING",
                     {sequence, std::to_string(first)}, nullptr, why))
          return false;
        // The INSERT above makes sure there is a row to lock; `first` has no effect once the
        // sequence exists. SQLite does not know FOR UPDATE, so it is added for PostgreSQL alone.
        if (!db.exec(std::string("SELECT next_number FROM serial_sequence WHERE name = $1") +
                         (db.is_postgres() ? " FOR UPDATE" : ""),
                     {sequence}, &rows, why) ||
            rows.empty())
          return false;
        const std::int64_t next = int_of(rows[0][0]);
        // exec() appends to the rows it is given. Without this, rows[0] below would still be
        // next_number and would be taken for a free number.
        rows.clear();
        if (!db.exec("SELECT MIN(number) FROM serial_number WHERE sequence = $1 AND state = "
                     "'free'",
                     {sequence}, &rows, why))
          return false;
        // MIN over no rows still gives one row, holding NULL, so the value has to be tested as
        // well as the row.
        if (!rows.empty() && rows[0][0]) {
          *number = static_cast<std::uint64_t>(int_of(rows[0][0]));
          return db.exec(
              "UPDATE serial_number SET state = 'held' WHERE sequence = $1 AND "
              "number = $2",
              {sequence, std::to_string(*number)}, nullptr, why);
        }
        *number = static_cast<std::uint64_t>(next);
        // The counter moves on and the number is recorded as held in the same transaction, so no
        // number is passed over without a row.
        return db.exec("UPDATE serial_sequence SET next_number = $1 WHERE name = $2",
                       {std::to_string(next + 1), sequence}, nullptr, why) &&
               db.exec(
                   "INSERT INTO serial_number (sequence, number, state) VALUES ($1, $2, "
                   "'held')",
                   {sequence, std::to_string(*number)}, nullptr, why);
      },
      error);
}

// Only a held number is freed, so one that a passed unit has used up cannot return to stock. A
// number in another state changes nothing and is not an error.
bool RecordStore::give_back_serial_number(const std::string& sequence, std::uint64_t number,
                                          std::string* error) {
  // A single statement is atomic by itself, so it needs no transaction around it.
  return db_->exec(
      "UPDATE serial_number SET state = 'free' WHERE sequence = $1 AND number = $2 AND state = "
      "'held'",
      {sequence, std::to_string(number)}, nullptr, error);
}

// Runs three queries on one set of filters: the runs, then the yield of each job, then that of
// each slot. On false, *out may hold some lists already replaced, so it should not be used.
bool RecordStore::history(const HistoryQuery& query, History* out, std::string* error) {
  // The filters of the runs listed; the yields take the unit and the time, not --failed.
  std::string where = " WHERE 1 = 1";
  // Each value is added before its placeholder is written, so the size is its number: unit and
  // since give $1 and $2, since alone gives $1.
  std::vector<SqlValue> params;
  if (!query.unit.empty()) {
    params.emplace_back(query.unit);
    where += " AND r.serial_number = $" + std::to_string(params.size());
  }
  if (!query.since.empty()) {
    // Compared as text in the form utc_now writes. A bare date works too, since "2024-01-05" sorts
    // before "2024-01-05T00:00:00.000Z".
    params.emplace_back(query.since);
    where += " AND r.ended_at >= $" + std::to_string(params.size());
  }
  std::string list = where + (query.failed ? " AND r.result <> 'ok'" : "");
  // The loop below reads the columns by position, so this list and the reads must change together.
  // Ordering by id as well keeps runs that ended at the same time in a fixed order.
  std::string sql =
      "SELECT r.id, r.host_name, r.version, j.parameter_file, j.parameter_sha256, j.image_file, "
      "j.image_sha256, j.items, r.slot, r.cycle, r.device, r.adapter, r.serial_number, "
      "r.started_at, r.ended_at, r.result, r.status, r.failed_item, r.message_code, "
      "r.message_text, r.full_check_sum_read, r.full_check_sum_expected FROM unit_run r JOIN "
      "job j ON j.id = r.job_id" +
      list + " ORDER BY r.ended_at DESC, r.id";
  // Zero or less lists every run. The limit applies to this list only; the yields below still
  // count all runs that match.
  if (query.limit > 0) sql += " LIMIT " + std::to_string(query.limit);
  std::vector<SqlRow> rows;
  if (!db_->exec(sql, params, &rows, error)) return false;
  out->runs.clear();
  for (const SqlRow& row : rows) {
    UnitRun run;
    // Moves through the columns in the order of the SELECT: the nine texts of the loop take 0 to
    // 8, and cycle is column 9.
    std::size_t c = 0;
    for (std::string* field :
         {&run.id, &run.host_name, &run.version, &run.parameter_file, &run.parameter_sha256,
          &run.image_file, &run.image_sha256, &run.items, &run.slot}) {
      *field = text_of(row[c++]);
    }
    run.cycle = int_of(row[c++]);
    run.device = text_of(row[c++]);
    run.adapter = text_of(row[c++]);
    run.serial_number = text_of(row[c++]);
    run.started_at = text_of(row[c++]);
    run.ended_at = text_of(row[c++]);
    run.result = text_of(row[c++]);
    run.status = static_cast<int>(int_of(row[c++]));
    run.failed_item = static_cast<int>(int_of(row[c++]));
    run.message_code = static_cast<int>(int_of(row[c++]));
    run.message_text = text_of(row[c++]);
    run.full_check_sum_read = hex_value(row[c++]);
    run.full_check_sum_expected = hex_value(row[c++]);
    // The areas are not queried, so `areas` stays empty in the runs handed back.
    out->runs.push_back(std::move(run));
  }
  // Counts the passes within the same grouping that counts the runs, so one query gives both
  // numbers of a yield.
  const std::string passed = "SUM(CASE WHEN r.result = 'ok' THEN 1 ELSE 0 END)";
  // Needed before each further query, because exec() adds to the rows already there.
  rows.clear();
  // Counted on the runs' own index, then named: a join first would read every run's job.
  if (!db_->exec("SELECT j.parameter_file, j.image_file, j.items, j.image_sha256, y.runs, "
                 "y.passed FROM (SELECT r.job_id AS job_id, COUNT(*) AS runs, " +
                     passed + " AS passed, MAX(r.ended_at) AS last FROM unit_run r" + where +
                     " GROUP BY r.job_id) y JOIN job j ON j.id = y.job_id ORDER BY y.last DESC",
                 params, &rows, error))
    return false;
  out->jobs.clear();
  for (const SqlRow& row : rows) {
    std::string name = text_of(row[0]) + " " + text_of(row[1]) + " " + text_of(row[2]);
    // The first 12 digits of the hash tell apart images that share a file name; a job without a
    // hash shows its names only.
    if (!text_of(row[3]).empty()) name += " " + text_of(row[3]).substr(0, 12);
    out->jobs.push_back({name, int_of(row[4]), int_of(row[5])});
  }
  rows.clear();
  if (!db_->exec("SELECT r.slot, COUNT(*), " + passed + " FROM unit_run r" + where +
                     " GROUP BY r.slot ORDER BY r.slot",
                 params, &rows, error))
    return false;
  out->slots.clear();
  for (const SqlRow& row : rows)
    out->slots.push_back({text_of(row[0]), int_of(row[1]), int_of(row[2])});
  // Runs still in the spool are not in the lists above, so their number is reported separately.
  out->spooled = spooled_count();
  return true;
}

}  // namespace tuflash::store
