// The Windows build has neither SQLite nor libpq: the record store is left out, and --db
// says so.
#include <memory>
#include <string>

#include "store/sql_connection.h"

namespace tuflash::store {

bool store_backends_built() { return false; }

std::unique_ptr<SqlConnection> open_sqlite(const std::string& /*path*/, bool /*create*/,
                                           std::string* error) {
  *error = "this build of tuflash has no record store (--db)";
  return nullptr;
}

std::unique_ptr<SqlConnection> open_postgres(const std::string& /*url*/, std::string* error) {
  *error = "this build of tuflash has no record store (--db)";
  return nullptr;
}

bool sqlite_library_loaded(std::string* reason) {
  *reason = "this build of tuflash has no record store (--db)";
  return false;
}

bool postgres_client_loaded(std::string* reason) {
  *reason = "this build of tuflash has no record store (--db)";
  return false;
}

bool postgres_client_loads(const char* /*file*/, std::string* reason) {
  return postgres_client_loaded(reason);
}

}  // namespace tuflash::store
