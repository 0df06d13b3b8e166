// The record store's PostgreSQL back end, through libpq's C API. Built where the library
// is (not in the Windows build: store_unavailable_win32.cpp). The URL goes to libpq as it
// is, so PGPASSWORD, ~/.pgpass and the other PG* variables work as with psql; libpq's
// error texts name the host and the user, never the password.
//
// libpq is not linked in: it brings libssl, Kerberos, LDAP and more, which every start of
// the tool would load. It is loaded with dlopen the first time a server is opened, and its
// functions found once into a table; libpq-fe.h gives their types.
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "store/loaded_library.h"
#include "store/sql_connection.h"

namespace tuflash::store {

namespace {

// The functions of libpq the store calls, as the loaded library has them.
struct Libpq {
  decltype(&PQconnectdbParams) connectdb_params;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) error_message;
  decltype(&PQsetNoticeProcessor) set_notice_processor;
  decltype(&PQreset) reset;
  decltype(&PQfinish) finish;
  decltype(&PQexec) exec;
  decltype(&PQexecParams) exec_params;
  decltype(&PQresultStatus) result_status;
  decltype(&PQntuples) ntuples;
  decltype(&PQnfields) nfields;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetlength) getlength;
  decltype(&PQclear) clear;
};

// The library `file` loaded and every function of the table found in it; false with the
// reason (the library's, or the function's that is missing). A library that is not libpq
// is let go again.
bool load_libpq(const char* file, Libpq* pq, std::string* reason) {
  return load_library(file, reason, [&](void* library) {
    return find_function(library, "PQconnectdbParams", &pq->connectdb_params, reason) &&
           find_function(library, "PQstatus", &pq->status, reason) &&
           find_function(library, "PQerrorMessage", &pq->error_message, reason) &&
           find_function(library, "PQsetNoticeProcessor", &pq->set_notice_processor, reason) &&
           find_function(library, "PQreset", &pq->reset, reason) &&
           find_function(library, "PQfinish", &pq->finish, reason) &&
           find_function(library, "PQexec", &pq->exec, reason) &&
           find_function(library, "PQexecParams", &pq->exec_params, reason) &&
           find_function(library, "PQresultStatus", &pq->result_status, reason) &&
           find_function(library, "PQntuples", &pq->ntuples, reason) &&
           find_function(library, "PQnfields", &pq->nfields, reason) &&
           find_function(library, "PQgetisnull", &pq->getisnull, reason) &&
           find_function(library, "PQgetvalue", &pq->getvalue, reason) &&
           find_function(library, "PQgetlength", &pq->getlength, reason) &&
           find_function(library, "PQclear", &pq->clear, reason);
  });
}

// libpq, loaded on the first call and kept for the life of the process (its connections
// may be open until the end). Null with the reason, the same on every call.
const Libpq* libpq(std::string* reason) {
  return loaded_once<Libpq, load_libpq>(kLibpqFile, reason);
}

// The loaded table: a connection exists only once libpq() has found it.
const Libpq& pq() {
  std::string ignored;
  return *libpq(&ignored);
}

// libpq's reason on one line, without its trailing line end: its line ends and the tab
// before each detail line become one space each.
std::string pq_error(const PGconn* conn) {
  const std::string message = pq().error_message(conn);
  std::string text;
  for (const char ch : message) {
    const bool space = ch == '\n' || ch == '\t' || ch == '\r' || ch == ' ';
    if (space && (text.empty() || text.back() == ' ')) continue;
    text += space ? ' ' : ch;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { pq().finish(conn_); }
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  bool exec(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
            std::string* error) override {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const SqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* result = pq().exec_params(conn_, sql.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
    const std::unique_ptr<PGresult, void (*)(PGresult*)> owned(result, pq().clear);
    const ExecStatusType status = pq().result_status(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      *error = pq_error(conn_);
      return false;
    }
    if (rows == nullptr || status != PGRES_TUPLES_OK) return true;
    const int n = pq().ntuples(result);
    const int columns = pq().nfields(result);
    for (int r = 0; r < n; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        if (pq().getisnull(result, r, c) != 0) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(pq().getvalue(result, r, c),
                                       static_cast<std::size_t>(pq().getlength(result, r, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    return true;
  }

  bool exec_script(const std::string& sql, std::string* error) override {
    PGresult* result = pq().exec(conn_, sql.c_str());
    const std::unique_ptr<PGresult, void (*)(PGresult*)> owned(result, pq().clear);
    const ExecStatusType status = pq().result_status(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    *error = pq_error(conn_);
    return false;
  }

  const char* begin_write() const override { return "BEGIN"; }
  // Any number of a fixed lock that the transaction's end lets go.
  const char* schema_lock() const override { return "SELECT pg_advisory_xact_lock(2143)"; }

  bool reconnect(std::string* error) override {
    if (pq().status(conn_) == CONNECTION_OK) {
      *error = "the server refused the statement";
      return false;
    }
    pq().reset(conn_);
    if (pq().status(conn_) == CONNECTION_OK) return true;
    *error = pq_error(conn_);
    return false;
  }
  bool is_postgres() const override { return true; }

 private:
  PGconn* conn_;
};

// libpq prints notices (NOTICE: relation already exists) on standard error unless told.
void drop_notice(void* /*arg*/, const char* /*message*/) {}

}  // namespace

bool postgres_client_loads(const char* file, std::string* reason) {
  Libpq table{};
  return load_libpq(file, &table, reason);
}

bool postgres_client_loaded(std::string* reason) { return libpq(reason) != nullptr; }

std::unique_ptr<SqlConnection> open_postgres(const std::string& url, std::string* error) {
  if (!postgres_client_loaded(error)) return nullptr;
  // A server that does not answer is given up after a few seconds, not the OS's minutes
  // (unless the URL says otherwise: what it holds overrides the keys before it).
  const char* const keys[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {"5", url.c_str(), nullptr};
  PGconn* conn = pq().connectdb_params(keys, values, 1);
  if (conn == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  if (pq().status(conn) != CONNECTION_OK) {
    *error = pq_error(conn);
    pq().finish(conn);
    return nullptr;
  }
  pq().set_notice_processor(conn, drop_notice, nullptr);
  return std::make_unique<PostgresConnection>(conn);
}

}  // namespace tuflash::store
