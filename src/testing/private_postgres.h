// A PostgreSQL server of the tests' own: initdb and pg_ctl of the Debian package (from
// /usr/lib/postgresql/*/bin) make and start it in a temporary directory, listening on a
// Unix socket in that directory alone (no TCP), as the postgres user when the tests run as
// root (the server refuses root) and as the user that runs them otherwise. A watcher
// process stops it and removes the directory when the test program ends, however it ends
// (a failed assertion, an abort, a signal), so no server outlives its tests.
#pragma once

#include <sys/types.h>

#include <string>

namespace tuflash::testing_pg {

class PrivatePostgres {
 public:
  PrivatePostgres() = default;
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // Makes and starts the server; false with the reason (no PostgreSQL installed, ...).
  bool start(std::string* error);
  // The URL of its database "postgres", user "tuflash" (trusted: any password is taken).
  const std::string& url() const { return url_; }
  // Stops the server (quickly, as if it went away) and starts it again on the same data.
  bool stop_server();
  bool start_server();

 private:
  bool pg_ctl(const std::string& args);
  std::string dir_;
  std::string bin_;
  std::string url_;
  pid_t watcher_ = -1;
  int watcher_pipe_ = -1;
};

// One server for the whole test program, started when first asked for; null (with the
// reason) when it cannot be.
PrivatePostgres* shared_postgres(std::string* error);

}  // namespace tuflash::testing_pg
