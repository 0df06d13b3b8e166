// One connection to a SQL database, as the record store uses it: a statement with its
// parameters in, rows of text out. SQLite (sqlite_connection_posix.cpp) and PostgreSQL
// (postgres_connection_posix.cpp) sit behind it, so that the store's schema and queries are
// written once. Statements number their parameters $1, $2 ... in the order they first
// appear, which both libraries read. Every value goes in and comes out as text (SQLite and
// PostgreSQL convert it to the column's type); an absent value is SQL NULL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tuflash::store {

using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  SqlConnection() = default;
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Runs one statement; its rows (if any) are appended to `*rows` when `rows` is not null.
  // False with the database's reason in `*error`.
  virtual bool exec(const std::string& sql, const std::vector<SqlValue>& params,
                    std::vector<SqlRow>* rows, std::string* error) = 0;
  // Runs statements without parameters, separated by ';' (schema creation).
  virtual bool exec_script(const std::string& sql, std::string* error) = 0;
  // "BEGIN" as the back end wants it for a transaction that writes: SQLite takes its write
  // lock at once, so that two writers wait on the busy time-out rather than fail later.
  virtual const char* begin_write() const = 0;
  // Taken inside a transaction, before the schema is created or migrated: one process at a
  // time does it (PostgreSQL's CREATE TABLE IF NOT EXISTS races otherwise).
  virtual const char* schema_lock() const = 0;
  // The connection was lost (the server went away): reconnects once; false when it cannot.
  virtual bool reconnect(std::string* error) = 0;
  virtual bool is_postgres() const = 0;
};

// Whether `target` names a PostgreSQL server (postgresql:// or postgres://) rather than a
// SQLite file.
bool is_postgres_target(const std::string& target);

// `target` as it may be shown: the password of a PostgreSQL URL replaced by ***.
std::string redacted_target(const std::string& target);

// `target` without its password (a URL's user:password@, or ?password=), which goes into
// `*password` decoded ("" when there was none): for a command line that others can read,
// with the password handed on through PGPASSWORD instead.
std::string target_without_password(const std::string& target, std::string* password);

// Whether this build has the back ends (the Windows build has none).
bool store_backends_built();

// A SQLite database file, created when `create` and missing; in WAL mode, with a busy
// time-out, so that many processes write at once. Null with the reason.
std::unique_ptr<SqlConnection> open_sqlite(const std::string& path, bool create,
                                           std::string* error);
// A PostgreSQL server by its URL; libpq's PGPASSWORD and ~/.pgpass apply. Null with the
// reason (which never holds the password).
std::unique_ptr<SqlConnection> open_postgres(const std::string& url, std::string* error);

// The SQLite library, loaded when a SQLite file is first opened (the tool does not need it
// to start), and its Debian package.
inline constexpr const char* kLibsqliteFile = "libsqlite3.so.0";
inline constexpr const char* kLibsqlitePackage = "libsqlite3-0";

// Whether libsqlite3 is loaded, loading it on the first call; false with the loader's
// reason (the same on every call).
bool sqlite_library_loaded(std::string* reason);

// The PostgreSQL client library, loaded when a server is first opened (the tool does not
// need it to start) and its Debian package.
inline constexpr const char* kLibpqFile = "libpq.so.5";
inline constexpr const char* kLibpqPackage = "libpq5";

// Whether libpq is loaded, loading it on the first call; false with the loader's reason
// (the same on every call).
bool postgres_client_loaded(std::string* reason);

// Why a store cannot be opened when its back end's library did not load: the library,
// `why` (the loader's reason) and the Debian package that holds it.
inline std::string library_unloadable(bool postgres, const std::string& why) {
  return std::string(postgres ? "the PostgreSQL client library " : "the SQLite library ") +
         (postgres ? kLibpqFile : kLibsqliteFile) + " cannot be loaded: " + why +
         " (Debian package " + (postgres ? kLibpqPackage : kLibsqlitePackage) + ")";
}

// Whether the library `file` loads as libpq, all its functions that the store calls found
// in it; false with the reason. postgres_client_loaded() does this once for kLibpqFile.
bool postgres_client_loads(const char* file, std::string* reason);

}  // namespace tuflash::store
