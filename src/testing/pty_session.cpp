// The pseudo-terminal harness: forkpty, typing, reading the screen with time limits.
#include "testing/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/write_all.h"
#include "testing/virtual_host.h"

namespace tuflash::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time as no limit at all. Part of a millisecond is
// cut off, so 0.9 ms left gives 0 and poll returns at once.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Runs in the forked child, so failure can only be told by the exit status: 126 when the directory
// cannot be entered, 127 when the program cannot be run. execv does not search PATH, and a
// relative argv[0] is resolved after the chdir. _exit keeps the parent's exit handlers and
// buffered output from running a second time here.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// As a shell reports it: exit code 3 stays 3, and death by SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string strip_sequences(std::string_view screen) { return screen_text(screen); }

PtySession::~PtySession() {
  // A negative status_ means wait_exit has not collected the child. Once collected, its pid may
  // belong to another process and must not be signalled.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (screen_fd_ >= 0 && screen_fd_ != master_) close(screen_fd_);
  if (feed_fd_ >= 0) close(feed_fd_);
}

bool PtySession::start(const std::vector<std::string>& argv, const std::string& cwd) {
  return start_function([&] { exec_child(argv, cwd); });
}

// Runs `body` in a child whose controlling terminal is the new pty; the child exits with 0 if
// `body` returns. A pipe asked for replaces only standard input or output, and the other
// descriptors stay on the terminal.
bool PtySession::start_function(const std::function<void()>& body, bool stdin_pipe,
                                bool stdout_pipe) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (stdin_pipe && pipe(in_pipe) != 0) return false;
  if (stdout_pipe && pipe(out_pipe) != 0) return false;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return false;
  // The mode the child starts with, read before it runs and changes it.
  tcgetattr(slave, &start_mode_);
  pid_ = fork();
  if (pid_ < 0) {
    close(slave);
    return false;
  }
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave) != 0) _exit(125);  // its own session, the pty on 0, 1 and 2
    // Must follow login_tty, which puts the pty on 0, 1 and 2 and would undo these.
    if (stdin_pipe) dup2(in_pipe[0], STDIN_FILENO);
    if (stdout_pipe) dup2(out_pipe[1], STDOUT_FILENO);
    // Were the child to keep its copy of in_pipe[1], its standard input would never reach end of
    // file after end_feed.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    body();
    _exit(0);
  }
  // With the parent's copy closed, the master reports the end once the child side has closed its
  // own.
  close(slave);
  // Non-blocking, so that a full terminal queue gives EAGAIN, which type() answers by polling.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  screen_fd_ = master_;
  if (stdin_pipe) {
    close(in_pipe[0]);
    feed_fd_ = in_pipe[1];
  }
  if (stdout_pipe) {
    close(out_pipe[1]);
    screen_fd_ = out_pipe[0];
  }
  return true;
}

void PtySession::feed(std::string_view bytes) {
  if (feed_fd_ >= 0) write_all(feed_fd_, bytes.data(), bytes.size());
}

void PtySession::end_feed() {
  if (feed_fd_ >= 0) close(feed_fd_);
  feed_fd_ = -1;
}

bool PtySession::wait_for_line_mode(Seconds timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  while ((mode().c_lflag & ICANON) == 0) {
    if (Clock::now() >= deadline) return false;
    usleep(1000);
  }
  return true;
}

// Asked of the master, this gives the terminal's current mode as the program has set it. If the
// call fails, as after hang_up, the flags stay zero and wait_for_line_mode runs to its time limit.
struct termios PtySession::mode() const {
  struct termios t {};
  tcgetattr(master_, &t);
  return t;
}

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

// True only when bytes were added to output_; a time-out, end of file and an error all give false.
bool PtySession::read_some(Seconds timeout) {
  struct pollfd p {
    screen_fd_, POLLIN, 0
  };
  const int ready = poll(&p, 1, static_cast<int>(timeout.count() * 1000));
  if (ready <= 0) return false;
  char buf[4096];
  const ssize_t n = read(screen_fd_, buf, sizeof buf);
  if (n <= 0) {
    // EIO: the program closed its terminal (ended). Avoid a hot loop on it.
    usleep(10000);
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Searches all output so far, so text seen before the call counts. It looks before testing the
// deadline, and the output is raw: a needle broken up by escape sequences is not found.
bool PtySession::wait_for(std::string_view needle, Seconds timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    if (output_.find(needle) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    read_some(Seconds(remaining_ms(deadline) / 1000.0));
  }
}

// Only a match starting after the output already read counts. Bytes written earlier but still
// unread count as new, so drain first if they must not.
bool PtySession::wait_for_new(std::string_view needle, Seconds timeout) {
  const std::size_t from = output_.size();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    if (output_.find(needle, from) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    read_some(Seconds(remaining_ms(deadline) / 1000.0));
  }
}

// `quiet` limits each gap between outputs, not the whole wait.
void PtySession::drain(Seconds quiet) {
  while (read_some(quiet)) {
  }
}

void PtySession::hang_up() {
  // poll ignores a negative descriptor, so later reads of the screen just time out. A separate
  // output pipe stays readable.
  if (screen_fd_ == master_) screen_fd_ = -1;
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// The status is kept because a child can be collected only once. On a time-out the result is -1
// and the child goes on running.
int PtySession::wait_exit(Seconds timeout) {
  if (status_ >= 0) return status_;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Picks up what the program wrote just before it ended.
      drain(Seconds(0.05));
      status_ = decode_status(status);
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    // Reading while waiting keeps the child from blocking on a full terminal or pipe.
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
  // Without this, read_line would see no end of file when the child ends.
  close(fds[1]);
  out_ = fds[0];
  return true;
}

// Returns the line without its newline and keeps the rest: "a\nb" gives "a" and leaves "b"
// buffered. An empty result may be a blank line, a time-out or the end of output.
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

// Allows 300 waits of 10 ms, about 3 seconds, for SIGTERM to work before SIGKILL. A child ended by
// SIGTERM (15) gives 143; with no child running the result is -1.
int ChildProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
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

LinePty::LinePty() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
  path_ = ttyname(slave_);
  struct termios t {};
  tcgetattr(slave_, &t);
  // Raw mode passes bytes unchanged, with no echo, line editing or newline translation. slave_
  // stays open, so the master sees no hang-up when another user of the path closes it.
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
}

LinePty::~LinePty() {
  close_master();
  if (slave_ >= 0) close(slave_);
}

void LinePty::close_master() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// Collects bytes until none arrive for `quiet`, or until end of file or an error; what was
// gathered is returned in each case.
std::vector<std::uint8_t> LinePty::drain(Seconds quiet) {
  std::vector<std::uint8_t> got;
  for (;;) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count() * 1000)) <= 0) return got;
    std::uint8_t buf[512];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return got;
    got.insert(got.end(), buf, buf + n);
  }
}

bool LinePty::send(const std::vector<std::uint8_t>& bytes) {
  return write_all(master_, bytes.data(), bytes.size());
}

}  // namespace tuflash::e2e
