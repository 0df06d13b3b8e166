// The record store's SQLite back end, through libsqlite3's C API. Built where the library
// is (not in the Windows build, which has neither back end: store_unavailable_win32.cpp).
// WAL lets readers go on while one writer writes, and the busy time-out makes a writer
// wait for another's transaction instead of failing, so that the workers of a run on many
// units all write into one file.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "store/sql_connection.h"

namespace tuflash::store {

namespace {

// Long enough for 32 workers that each hold the write lock for a few milliseconds.
constexpr int kBusyTimeoutMs = 30000;

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  bool exec(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
            std::string* error) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      *error = sqlite3_errmsg(db_);
      return false;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      const int rc = params[i]
                         ? sqlite3_bind_text(stmt, index, params[i]->data(),
                                             static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) {
        *error = sqlite3_errmsg(db_);
        return false;
      }
    }
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) {
        *error = sqlite3_errmsg(db_);
        return false;
      }
      if (rows == nullptr) continue;
      SqlRow row;
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(
              std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      rows->push_back(std::move(row));
    }
  }

  bool exec_script(const std::string& sql, std::string* error) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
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
};

}  // namespace

bool store_backends_built() { return true; }

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path, bool create,
                                           std::string* error) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto connection = std::make_unique<SqliteConnection>(db);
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
