// The record store's SQLite back end, through libsqlite3's C API. Built where the library
// is (not in the Windows build, which has neither back end: store_unavailable_win32.cpp).
// WAL lets readers go on while one writer writes, and the busy time-out makes a writer
// wait for another's transaction instead of failing, so that the workers of a run on many
// units all write into one file.
//
// libsqlite3 is not linked in: its 1.2 Mbyte of code, and libm for its SQL functions, would
// be mapped at every start of the tool, which needs them only with --db and for history.
// It is loaded with dlopen the first time a SQLite file is opened; sqlite3.h gives the
// types of its functions.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "store/loaded_library.h"
#include "store/sql_connection.h"

namespace tuflash::store {

namespace {

// The functions of libsqlite3 the store calls, as the loaded library has them.
struct Libsqlite {
  decltype(&sqlite3_open_v2) open_v2;
  decltype(&sqlite3_close_v2) close_v2;
  decltype(&sqlite3_busy_timeout) busy_timeout;
  decltype(&sqlite3_errmsg) errmsg;
  decltype(&sqlite3_exec) exec;
  decltype(&sqlite3_free) free;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_bind_text) bind_text;
  decltype(&sqlite3_bind_null) bind_null;
  decltype(&sqlite3_step) step;
  decltype(&sqlite3_column_count) column_count;
  decltype(&sqlite3_column_type) column_type;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_column_bytes) column_bytes;
};

// The library `file` loaded and every function of the table found in it; false with the
// reason. A library that is not libsqlite3 is let go again.
bool load_libsqlite(const char* file, Libsqlite* lib, std::string* reason) {
  return load_library(file, reason, [&](void* library) {
    return find_function(library, "sqlite3_open_v2", &lib->open_v2, reason) &&
           find_function(library, "sqlite3_close_v2", &lib->close_v2, reason) &&
           find_function(library, "sqlite3_busy_timeout", &lib->busy_timeout, reason) &&
           find_function(library, "sqlite3_errmsg", &lib->errmsg, reason) &&
           find_function(library, "sqlite3_exec", &lib->exec, reason) &&
           find_function(library, "sqlite3_free", &lib->free, reason) &&
           find_function(library, "sqlite3_prepare_v2", &lib->prepare_v2, reason) &&
           find_function(library, "sqlite3_finalize", &lib->finalize, reason) &&
           find_function(library, "sqlite3_bind_text", &lib->bind_text, reason) &&
           find_function(library, "sqlite3_bind_null", &lib->bind_null, reason) &&
           find_function(library, "sqlite3_step", &lib->step, reason) &&
           find_function(library, "sqlite3_column_count", &lib->column_count, reason) &&
           find_function(library, "sqlite3_column_type", &lib->column_type, reason) &&
           find_function(library, "sqlite3_column_text", &lib->column_text, reason) &&
           find_function(library, "sqlite3_column_bytes", &lib->column_bytes, reason);
  });
}

// libsqlite3, loaded on the first call and kept for the life of the process. Null with the
// reason, the same on every call.
const Libsqlite* libsqlite(std::string* reason) {
  return loaded_once<Libsqlite, load_libsqlite>(kLibsqliteFile, reason);
}

// Long enough for 32 workers that each hold the write lock for a few milliseconds.
constexpr int kBusyTimeoutMs = 30000;

class SqliteConnection final : public SqlConnection {
 public:
  // `db` opened through `sq`, the loaded library, which every call goes through.
  SqliteConnection(sqlite3* db, const Libsqlite& sq) : db_(db), sq_(sq) {}
  ~SqliteConnection() override { sq_.close_v2(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  bool exec(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
            std::string* error) override {
    sqlite3_stmt* stmt = nullptr;
    if (sq_.prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      *error = sq_.errmsg(db_);
      return false;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sq_.finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      const int rc = params[i]
                         ? sq_.bind_text(stmt, index, params[i]->data(),
                                          static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                         : sq_.bind_null(stmt, index);
      if (rc != SQLITE_OK) {
        *error = sq_.errmsg(db_);
        return false;
      }
    }
    for (;;) {
      const int rc = sq_.step(stmt);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) {
        *error = sq_.errmsg(db_);
        return false;
      }
      if (rows == nullptr) continue;
      SqlRow row;
      const int columns = sq_.column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sq_.column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* text = reinterpret_cast<const char*>(sq_.column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sq_.column_bytes(stmt, c))));
        }
      }
      rows->push_back(std::move(row));
    }
  }

  bool exec_script(const std::string& sql, std::string* error) override {
    char* message = nullptr;
    if (sq_.exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : sq_.errmsg(db_);
    sq_.free(message);
    return false;
  }

  const char* begin_write() const override { return "BEGIN IMMEDIATE"; }
  const char* schema_lock() const override { return "SELECT 1"; }  // BEGIN IMMEDIATE holds it
  bool reconnect(std::string* error) override {
    *error = "the SQLite file cannot be written";
    return false;
  }
  bool is_postgres() const override { return false; }

 private:
  sqlite3* db_;
  const Libsqlite& sq_;
};

}  // namespace

bool store_backends_built() { return true; }

bool sqlite_library_loaded(std::string* reason) { return libsqlite(reason) != nullptr; }

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path, bool create,
                                           std::string* error) {
  std::string why;
  const Libsqlite* lib = libsqlite(&why);
  if (lib == nullptr) {
    *error = library_unloadable(false, why);
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (lib->open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = db != nullptr ? lib->errmsg(db) : "out of memory";
    lib->close_v2(db);
    return nullptr;
  }
  lib->busy_timeout(db, kBusyTimeoutMs);
  auto connection = std::make_unique<SqliteConnection>(db, *lib);
  // WAL: readers never block the writer; NORMAL: a commit is on the disk at the next
  // checkpoint, which WAL keeps safe against a crash of the program (not of the system).
  if (!connection->exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                               " PRAGMA foreign_keys=ON;",
                               error)) {
    return nullptr;
  }
  return connection;
}

}  // namespace tuflash::store
