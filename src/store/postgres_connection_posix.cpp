// The record store's PostgreSQL back end, through libpq's C API. Built where the library
// is (not in the Windows build: store_unavailable_win32.cpp). The URL goes to libpq as it
// is, so PGPASSWORD, ~/.pgpass and the other PG* variables work as with psql; libpq's
// error texts name the host and the user, never the password.
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "store/sql_connection.h"

namespace tuflash::store {

namespace {

// libpq's reason on one line, without its trailing line end.
std::string pq_error(const PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& ch : text) {
    if (ch == '\n') ch = ' ';
  }
  return text;
}

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  ~PostgresConnection() override { PQfinish(conn_); }
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  bool exec(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
            std::string* error) override {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const SqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const std::unique_ptr<PGresult, void (*)(PGresult*)> owned(result, PQclear);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      *error = pq_error(conn_);
      return false;
    }
    if (rows == nullptr || status != PGRES_TUPLES_OK) return true;
    const int n = PQntuples(result);
    const int columns = PQnfields(result);
    for (int r = 0; r < n; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c) != 0) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(result, r, c),
                                       static_cast<std::size_t>(PQgetlength(result, r, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    return true;
  }

  bool exec_script(const std::string& sql, std::string* error) override {
    PGresult* result = PQexec(conn_, sql.c_str());
    const std::unique_ptr<PGresult, void (*)(PGresult*)> owned(result, PQclear);
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    *error = pq_error(conn_);
    return false;
  }

  const char* begin_write() const override { return "BEGIN"; }
  // Any number of a fixed lock that the transaction's end lets go.
  const char* schema_lock() const override { return "SELECT pg_advisory_xact_lock(2143)"; }

  bool reconnect(std::string* error) override {
    if (PQstatus(conn_) == CONNECTION_OK) {
      *error = "the server refused the statement";
      return false;
    }
    PQreset(conn_);
    if (PQstatus(conn_) == CONNECTION_OK) return true;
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

std::unique_ptr<SqlConnection> open_postgres(const std::string& url, std::string* error) {
  // A server that does not answer is given up after a few seconds, not the OS's minutes
  // (unless the URL says otherwise: what it holds overrides the keys before it).
  const char* const keys[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {"5", url.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = pq_error(conn);
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, drop_notice, nullptr);
  return std::make_unique<PostgresConnection>(conn);
}

}  // namespace tuflash::store
