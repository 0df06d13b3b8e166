// The end-to-end harness: forkpty, typing, reading the screen with time limits.
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/virtual_host.h"

namespace tuflash::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever": a deadline 30 ms past
// gives 0, not -30.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Runs in the forked child and never comes back. It leaves by _exit, so exit handlers and stdio
// buffers copied from the test process are not run or flushed a second time. A failed chdir gives
// 126, a failed execv 127; execv does not search PATH, so argv[0] must be a path.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// An ended child gives one number, as in a shell: exit 7 gives 7, death by SIGTERM (15) gives 128
// + 15 = 143.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string strip_sequences(std::string_view screen) { return screen_text(screen); }

PtySession::~PtySession() {
  // A status_ of 0 or more means wait_exit has already reaped the child; its pid may belong to
  // another process by then and must not be signalled.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::start(const std::vector<std::string>& argv, const std::string& cwd) {
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) return false;
  if (pid_ == 0) exec_child(argv, cwd);
  // Non-blocking, so that a write to a full terminal returns EAGAIN and type() can wait in poll.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

// A write may take only part of the keys, so `done` marks where the next one starts. A full
// terminal is polled for 100 ms at a time; any other error drops the remaining keys without a
// report.
void PtySession::type(std::string_view keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      struct pollfd p {
        master_, POLLOUT, 0
      };
      poll(&p, 1, 100);
    }
  }
}

// Appends at most one chunk of 4096 bytes to output_. False means time-out, error or end alike, so
// callers keep their own deadline.
bool PtySession::read_some(Seconds timeout) {
  struct pollfd p {
    master_, POLLIN, 0
  };
  const int ready = poll(&p, 1, static_cast<int>(timeout.count() * 1000));
  if (ready <= 0) return false;
  char buf[4096];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) {
    // EIO: the program closed its terminal (ended). Avoid a hot loop on it.
    usleep(10000);
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::wait_for(std::string_view needle, Seconds timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    // The whole output is searched again after each read, so a needle split between two chunks is
    // still found, and one already on the screen succeeds without reading.
    if (output_.find(needle) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    read_some(Seconds(remaining_ms(deadline) / 1000.0));
  }
}

bool PtySession::wait_for_new(std::string_view needle, Seconds timeout) {
  const std::size_t from = output_.size();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    if (output_.find(needle, from) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    read_some(Seconds(remaining_ms(deadline) / 1000.0));
  }
}

// The quiet time starts afresh after each chunk, so this ends only once the program has been
// silent that long.
void PtySession::drain(Seconds quiet) {
  while (read_some(quiet)) {
  }
}

void PtySession::hang_up() {
  if (master_ >= 0) close(master_);
  // With -1, poll ignores the descriptor and the destructor does not close it twice.
  master_ = -1;
}

// Keeps reading while it waits, since a program blocked on a full terminal would never end. The
// status is kept because a child can be reaped only once; after a time-out the call can be
// repeated.
int PtySession::wait_exit(Seconds timeout) {
  if (status_ >= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      drain(Seconds(0.05));
      status_ = decode_status(status);
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    if (!read_some(Seconds(0.05))) usleep(10000);
  }
}

std::string PtySession::text() const { return strip_sequences(output_); }

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& cwd) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    exec_child(argv, cwd);
  }
  // While the parent held this write end, read_line would never see the end of the output.
  close(fds[1]);
  out_ = fds[0];
  return true;
}

// One read may bring several lines; the rest stays in buffer_ for later calls. An empty line, a
// time-out and the end of output all return "".
std::string ChildProcess::read_line(Seconds timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    const auto eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    struct pollfd p {
      out_, POLLIN, 0
    };
    if (poll(&p, 1, remaining_ms(deadline)) <= 0) return "";
    char buf[512];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

int ChildProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // 300 polls of 10 ms give the program about 3 s to end on SIGTERM before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (out_ >= 0) close(out_);
      out_ = -1;
      return decode_status(status);
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
  return decode_status(status);
}

TempDir::TempDir() {
  // An array, not a pointer to a literal: mkdtemp writes the chosen name over the X's.
  char templ[] = "/tmp/tuflash-e2e-XXXXXX";
  if (mkdtemp(templ) == nullptr) std::abort();
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream f(file(name), std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string TempDir::read(std::string_view name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tuflash::e2e
