// The tests' own PostgreSQL server (see private_postgres.h).
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "testing/private_postgres.h"

namespace tuflash::testing_pg {

namespace {

namespace fs = std::filesystem;

// The newest installed server's programs.
std::string server_bin() {
  std::string best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb", ec) && fs::exists(bin / "pg_ctl", ec) &&
        (best.empty() || std::stoi(entry.path().filename().string()) >
                             std::stoi(fs::path(best).parent_path().filename().string()))) {
      best = bin.string();
    }
  }
  return best;
}

// `command` through the shell, as the postgres user when we are root; its output into
// `log`.
int run_as_server_user(const std::string& command, const std::string& log) {
  const std::string quoted = "'" + command + "'";  // the commands hold no single quote
  const std::string shell = ::geteuid() == 0 ? "runuser -u postgres -- sh -c " + quoted : command;
  return std::system((shell + " >>" + log + " 2>&1 </dev/null").c_str());
}

}  // namespace

bool PrivatePostgres::pg_ctl(const std::string& args) {
  return run_as_server_user(bin_ + "/pg_ctl -D " + dir_ + "/data " + args, dir_ + "/ctl.log") == 0;
}

bool PrivatePostgres::stop_server() { return pg_ctl("-m immediate -w stop"); }

bool PrivatePostgres::start_server() {
  // No TCP; the socket in our directory; no fsync, the data dies with the tests anyway.
  return pg_ctl("-w -l " + dir_ + "/server.log -o \"-k " + dir_ +
                " -c listen_addresses= -F\" start");
}

bool PrivatePostgres::start(std::string* error) {
  bin_ = server_bin();
  if (bin_.empty()) {
    *error = "no PostgreSQL server in /usr/lib/postgresql (Debian package postgresql)";
    return false;
  }
  char pattern[] = "/tmp/tuflash-pg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    *error = "mkdtemp failed";
    return false;
  }
  dir_ = pattern;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      *error = "no postgres user to run the server as";
      return false;
    }
  }
  // The watcher: a child that waits for this process to end (the pipe's end of file),
  // then stops the server and removes its directory.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  watcher_ = ::fork();
  if (watcher_ == 0) {
    ::close(fds[1]);
    if (::chdir("/") != 0) ::_exit(1);  // the tests' directories go before the server
    char byte = 0;
    while (::read(fds[0], &byte, 1) < 0) {
    }
    pg_ctl("-m immediate -w stop");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ::_exit(0);
  }
  ::close(fds[0]);
  watcher_pipe_ = fds[1];
  if (run_as_server_user(
          bin_ + "/initdb -D " + dir_ + "/data -A trust -U tuflash --no-sync -E UTF8",
          dir_ + "/initdb.log") != 0) {
    *error = "initdb failed (see " + dir_ + "/initdb.log)";
    return false;
  }
  if (!start_server()) {
    *error = "pg_ctl start failed (see " + dir_ + "/server.log)";
    return false;
  }
  url_ = "postgresql://tuflash@/postgres?host=" + dir_;
  return true;
}

PrivatePostgres::~PrivatePostgres() {
  if (watcher_pipe_ >= 0) ::close(watcher_pipe_);
  if (watcher_ > 0) {
    int status = 0;
    ::waitpid(watcher_, &status, 0);
  }
}

PrivatePostgres* shared_postgres(std::string* error) {
  static std::string why;
  static const std::unique_ptr<PrivatePostgres> server = [] {
    auto made = std::make_unique<PrivatePostgres>();
    if (!made->start(&why)) made.reset();
    return made;
  }();
  *error = why;
  return server.get();
}

}  // namespace tuflash::testing_pg
