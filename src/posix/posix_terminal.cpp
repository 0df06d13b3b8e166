// The operator's terminal on a POSIX host. The tool has two input channels: the line input
// of the menus (a whole line, echoed, edited by the terminal) and the key input of the ESC
// checks and the file-name input (single bytes at once, no echo). On a terminal they are
// two modes of standard input: non-canonical without echo most of the time, canonical
// with echo only while line_getc waits for a new line. Standard output is written with
// write(2) as it comes, so a prompt is on the screen before the input starts.
//
// The mode found at start belongs to the operator's shell: it is put back by restore(),
// by the destructor, at exit and from the handlers of the signals that would end or stop
// the program. The handlers use only async-signal-safe calls (tcsetattr, tcflush, ioctl,
// write, sigaction, pthread_sigmask, raise).
#include "posix/posix_terminal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/terminal_codes.h"
#include "base/write_all.h"
#include "host/host.h"
#include "posix/posix_serial.h"

namespace tuflash {

namespace {

constexpr std::size_t kReadChunk = 4096;

// Signals whose default action ends the program (or dumps core): the handler gives the
// terminal back and lets the signal do what it would have done.
constexpr int kFatalSignals[] = {SIGTERM, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,
                                 SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,  SIGXCPU,
                                 SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// Shared with the signal handlers, so kept outside the object. The termios records are
// written once, before any handler can look at them.
termios g_original;
termios g_key_mode;
termios g_line_mode;
enum : int { kModeOriginal = 0, kModeKeys = 1, kModeLine = 2 };
std::atomic<int> g_mode{kModeOriginal};
std::atomic<bool> g_out_tty{false};
std::atomic<bool> g_cursor_hidden{false};
std::atomic<bool> g_coloured{false};  // colour 15 is set
// The terminal hung up (SIGHUP): the operator is gone.
std::atomic<bool> g_hung_up{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

PosixTerminal* g_terminal = nullptr;
bool g_handlers_installed = false;

// Terminal mode, cursor and colour as the operator's shell had them. Async-signal-safe.
void give_back_async() {
  if (g_mode.load() != kModeOriginal) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
  if (g_out_tty.load() && g_cursor_hidden.load())
    write_all(STDOUT_FILENO, kShowCursor.data(), kShowCursor.size());
  if (g_out_tty.load() && g_coloured.load())
    write_all(STDOUT_FILENO, kDefaultColour.data(), kDefaultColour.size());
}

void on_fatal_signal(int sig) {
  // The serial line too is left as it was found, for the next program that opens it.
  give_back_serial_devices();
  give_back_async();
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // blocked until the handler returns, then the default action
}

// The terminal went away. Every key test from now on sees ESC, so whatever waits ends at
// once the way ESC ends it (files left as after ESC, the tick stopped), and the next
// prompt finds the input ended and the program shuts down.
// The signal may land on any thread; the main thread's wait is the one to interrupt.
pthread_t g_main_thread;
void on_hang_up(int sig) {
  g_hung_up = true;
  if (!::pthread_equal(::pthread_self(), g_main_thread)) ::pthread_kill(g_main_thread, sig);
}

// Ctrl-Z at the line input: the shell gets its terminal back while the program is stopped,
// and the program gets its mode back when it is continued in the foreground. The stop
// itself is SIGTSTP's default action, so a process group without a shell to continue it
// (orphaned) is not stopped, as it would not be without this handler.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const int mode = g_mode.load();
  give_back_async();
  struct sigaction action {};
  struct sigaction mine {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  std::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until continued
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(sig, &mine, nullptr);
  if (mode != kModeOriginal && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, mode == kModeKeys ? &g_key_mode : &g_line_mode);
  }
  if (g_out_tty.load() && g_cursor_hidden.load())
    write_all(STDOUT_FILENO, kHideCursor.data(), kHideCursor.size());
  if (g_out_tty.load() && g_coloured.load())
    write_all(STDOUT_FILENO, kColour15.data(), kColour15.size());
  errno = saved_errno;
}

void at_exit_give_back() {
  if (g_terminal != nullptr) {
    g_terminal->restore();
  } else {
    give_back_async();
  }
}

// Installs a handler only where the default action is in force: a signal that the caller
// ignores (SIGINT, SIGPIPE in main; SIGHUP under nohup) stays ignored.
void install_handler(int sig, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

void install_handlers_once() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  std::atexit(at_exit_give_back);
  for (int sig : kFatalSignals) install_handler(sig, on_fatal_signal);
  install_handler(SIGTSTP, on_stop_signal);
  // Not restarted: a read or wait of the main thread returns, and sees the hang-up.
  g_main_thread = ::pthread_self();
  install_handler(SIGHUP, on_hang_up, 0);
}

// Waits (or only looks, when !wait) until standard input is readable or has hung up.
// 1 ready, 0 nothing now, -1 the descriptor is unusable.
int poll_input(bool wait) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, wait ? -1 : 0);
    if (r < 0 && errno == EINTR && !g_hung_up) continue;
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
  }
}

// read(2) that retries EINTR. 0 or an error other than EAGAIN means the input has ended:
// end of file, or EIO from a terminal that has hung up.
ssize_t read_input(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(STDIN_FILENO, buf, n);
    if (r < 0 && errno == EINTR) {
      if (g_hung_up) return 0;  // the terminal hung up: no more input
      continue;
    }
    return r;
  }
}

// Applies Backspace (8) and Delete (127) to keys typed ahead of a line, as the terminal's
// line editing would have.
std::string edit_typed(std::string_view typed) {
  std::string line;
  for (const char c : typed) {
    if (c == '\b' || c == '\x7f') {
      if (!line.empty()) line.pop_back();
    } else {
      line += c;
    }
  }
  return line;
}

// Keys typed ahead as key input reads them: a line feed is Enter (CR).
std::string as_keys(std::string_view typed) {
  std::string keys(typed);
  for (char& c : keys) {
    if (c == '\n') c = '\r';
  }
  return keys;
}

// One read takes the whole count and leaves the eventfd unreadable.
void drain_eventfd(int fd) {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

void signal_eventfd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

}  // namespace

TypedAhead split_typed_ahead(std::string_view typed, std::size_t echoed) {
  TypedAhead ahead;
  const std::size_t eol = typed.find_first_of("\r\n");
  ahead.line = edit_typed(typed.substr(0, eol));
  ahead.echo = ahead.line.substr(std::min(echoed, ahead.line.size()));
  if (eol == std::string_view::npos) return ahead;
  ahead.complete = true;
  ahead.rest = as_keys(typed.substr(eol + 1));
  ahead.rest_echoed = echoed > eol ? echoed - eol - 1 : 0;
  if (echoed <= eol) ahead.echo += '\n';
  return ahead;
}

LineRead split_line_read(std::string_view got) {
  LineRead read;
  const std::size_t end = got.find_first_of("\r\n");
  read.line = got.substr(0, end);
  if (end == std::string_view::npos) return read;
  read.complete = true;
  read.rest = as_keys(got.substr(end + 1));
  // A CR typed in line mode arrives as '\n', echoed; one that arrives as CR came in key
  // mode, unechoed.
  if (got[end] == '\r') read.echo = read.line + '\n';
  return read;
}

PosixTerminal::PosixTerminal() {
  // Anything printed through stdio elsewhere goes out in order with what out() writes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  out_tty_ = ::isatty(STDOUT_FILENO) == 1;
  g_out_tty = out_tty_;
  g_terminal = this;
  install_handlers_once();

  in_tty_ = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &g_original) == 0;
  if (in_tty_) set_up_modes();
}

void PosixTerminal::set_up_modes() {
  // Key input: every byte as it is typed, unechoed and untranslated. Enter stays CR (13),
  // as the file-name input expects, and a line feed (Ctrl-J, the Unix newline, which
  // terminals and scripts also send for Enter) reads as CR too. Ctrl-C, Ctrl-Z, Ctrl-S and
  // Ctrl-V are keys like any other rather than signals, flow control or quoting, so
  // nothing typed during an exchange stops the program or the screen. Output processing
  // is kept, so a line end still returns the carriage.
  g_key_mode = g_original;
  g_key_mode.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  g_key_mode.c_iflag &= ~(ICRNL | IGNCR | ISTRIP | IXON);
  g_key_mode.c_iflag |= INLCR;
  // One byte satisfies a read, which is only issued once poll() said a byte is there.
  g_key_mode.c_cc[VMIN] = 1;
  g_key_mode.c_cc[VTIME] = 0;

  // Line input: the terminal's own line editing and echo, Enter ending the line as '\n'.
  // ISIG is left as the shell had it: Ctrl-C discards the line typed so far and raises
  // SIGINT, which main ignores; Ctrl-Z suspends with the terminal given back.
  g_line_mode = g_original;
  g_line_mode.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
  g_line_mode.c_iflag |= ICRNL;
  g_line_mode.c_iflag &= ~(INLCR | IGNCR);

  set_mode(Mode::kKeys);
}

PosixTerminal::~PosixTerminal() {
  if (watcher_.joinable()) {
    watch_stop_ = true;
    signal_eventfd(watch_fd_);
    watcher_.join();
  }
  if (watch_fd_ >= 0) ::close(watch_fd_);
  restore();
  if (g_terminal == this) g_terminal = nullptr;
}

void PosixTerminal::start_watch() {
  watch_started_ = true;
  watch_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch_fd_ < 0) return;  // no watcher: the flag stays up, every key test looks itself
  // The watcher takes no signals: the handlers run on the threads they are meant for.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  watcher_ = std::thread([this] { watch_input(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void PosixTerminal::watch_input() {
  for (;;) {
    // While the flag is up standard input is not looked at: the foreground has news to
    // read and says when it has read it all.
    pollfd fds[2] = {{watch_fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t n = input_ready_.load() ? 1 : 2;
    if (::poll(fds, n, -1) < 0) continue;  // signals are blocked: only short of memory
    if (fds[0].revents != 0) drain_eventfd(watch_fd_);
    if (watch_stop_.load()) return;
    // Readable, hung up or unusable: in each case the foreground's next look finds out.
    if (n == 2 && fds[1].revents != 0) input_ready_ = true;
  }
}

void PosixTerminal::input_drained() {
  // From here on somebody has to raise the flag again.
  if (!watch_started_) start_watch();
  if (watch_fd_ >= 0 && input_ready_.exchange(false)) signal_eventfd(watch_fd_);
}

void PosixTerminal::set_mode(Mode mode) {
  if (!in_tty_ || restored_) return;
  // The mode is recorded first, so a signal in between gives the terminal back anyway.
  g_mode = mode == Mode::kKeys ? kModeKeys : kModeLine;
  // TCSANOW: keys typed ahead stay queued for whichever input reads next.
  ::tcsetattr(STDIN_FILENO, TCSANOW, mode == Mode::kKeys ? &g_key_mode : &g_line_mode);
  // Back in key mode the rest of a line typed in line mode is readable at once; the
  // watcher looks again rather than count on the mode change waking its poll.
  if (mode == Mode::kKeys && watch_fd_ >= 0 && !input_ready_.load()) signal_eventfd(watch_fd_);
}

bool PosixTerminal::read_available(bool wait, std::string& into) {
  if (ended_) return false;
  const int ready = poll_input(wait);
  if (ready == 0) {
    input_drained();
    return false;
  }
  char buf[kReadChunk];
  const ssize_t r = ready < 0 ? -1 : read_input(buf, sizeof buf);
  if (r > 0) {
    into.append(buf, static_cast<std::size_t>(r));
    // A read that did not fill the buffer took everything there was.
    if (static_cast<std::size_t>(r) < sizeof buf) input_drained();
    return true;
  }
  if (r < 0 && errno == EAGAIN) {
    input_drained();
    return false;
  }
  ended_ = true;  // the flag stays up: nothing more to watch for
  return false;
}

bool PosixTerminal::fill(bool wait) {
  if (pending_pos_ >= pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
  }
  return read_available(wait, pending_);
}

int PosixTerminal::take_shared() {
  const int c = static_cast<unsigned char>(pending_[pending_pos_++]);
  if (pending_pos_ >= pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
  }
  return c;
}

bool PosixTerminal::next_shared(bool wait, int* c) {
  for (;;) {
    while (pending_pos_ >= pending_.size()) {
      if (!fill(wait)) return false;
    }
    *c = take_shared();
    // A CR ended the last line; a line feed right behind it is the rest of that line end.
    const bool lf_of_crlf = skip_lf_ && *c == '\n';
    skip_lf_ = false;
    if (!lf_of_crlf) return true;
  }
}

bool PosixTerminal::take_line_from_stream() {
  // One stream for both inputs: a line read takes its whole line, its end included (LF,
  // CR or CR LF, handed out as '\n'), so that the keys after it go to the next prompt as
  // on a terminal. The line is not echoed: nobody typed it.
  line_.clear();
  line_pos_ = 0;
  for (int c; next_shared(true, &c);) {
    if (c == '\n' || c == '\r') {
      skip_lf_ = c == '\r';
      line_ += '\n';
      return true;
    }
    line_ += static_cast<char>(c);
  }
  return !line_.empty();  // the input ended after a last line without its end
}

int PosixTerminal::take_line_char() {
  const int c = static_cast<unsigned char>(line_[line_pos_++]);
  if (line_pos_ >= line_.size()) {
    line_.clear();
    line_pos_ = 0;
  }
  return c;
}

int PosixTerminal::take_key() {
  const int key = static_cast<unsigned char>(keys_[keys_pos_++]);
  if (keys_echoed_ > 0) --keys_echoed_;
  if (keys_pos_ == keys_.size()) {
    keys_.clear();
    keys_pos_ = 0;
  }
  return key;
}

bool PosixTerminal::stream_key_waiting(bool look) {
  // A line feed that only completes the CR before it is no key.
  if (skip_lf_ && pending_pos_ < pending_.size() && pending_[pending_pos_] == '\n') {
    skip_lf_ = false;
    take_shared();
  }
  if (pending_pos_ < pending_.size()) return true;
  if (!look || !fill(false)) return false;
  return stream_key_waiting(false);
}

bool PosixTerminal::kbhit() {
  // While nothing has come this is a few loads and no system call: the watcher raises
  // input_ready_ as soon as standard input is readable, and it stays up until the
  // foreground has read all there was, so a key that has come is never missed.
  if (g_hung_up) return true;
  if (!in_tty_) return stream_key_waiting(input_ready_.load());
  return keys_waiting() > 0 || (input_ready_.load() && read_available(false, keys_));
}

int PosixTerminal::getch() {
  if (g_hung_up) return kEscKey;
  if (!in_tty_) {
    int c;
    while (!next_shared(true, &c)) {
      if (ended_) throw InputEnded{};
    }
    return c == '\n' ? '\r' : c;  // key input reads a line feed as Enter, as on a terminal
  }
  while (keys_waiting() == 0) {
    if (!read_available(true, keys_) && ended_) throw InputEnded{};
  }
  return take_key();
}

bool PosixTerminal::keys_ended() {
  if (!in_tty_) return ended_ && !stream_key_waiting(false);
  return ended_ && keys_waiting() == 0;
}

int PosixTerminal::line_getc() {
  if (g_hung_up) throw InputEnded{};
  if (!in_tty_) {
    if (line_pos_ < line_.size()) return take_line_char();
    if (!take_line_from_stream()) throw InputEnded{};
    return take_line_char();
  }
  if (pending_pos_ < pending_.size()) return take_shared();
  if (ended_) throw InputEnded{};
  if (!start_line_from_keys()) read_line_in_line_mode();
  if (pending_.empty()) throw InputEnded{};
  return take_shared();
}

bool PosixTerminal::start_line_from_keys() {
  // Keys typed while the terminal was in key mode (a key test saw one and nobody took
  // it, or the operator typed ahead of the prompt) never passed the terminal's line
  // editing: switching to canonical mode would leave them stranded until the next Enter.
  // They start the line here, and a line end among them ends it. Those typed ahead while
  // an earlier line was read in line mode are on the screen already (the terminal echoed
  // them then), so only the others are echoed here, unless a message has cleared the
  // screen since.
  while (read_available(false, keys_)) {
  }
  const TypedAhead ahead = split_typed_ahead(std::string_view(keys_).substr(keys_pos_),
                                             clears_ == clears_at_echo_ ? keys_echoed_ : 0);
  keys_ = ahead.rest;
  keys_pos_ = 0;
  keys_echoed_ = ahead.rest_echoed;
  out(ahead.echo);
  pending_ = ahead.line;
  pending_pos_ = 0;
  if (ahead.complete) pending_ += '\n';
  return ahead.complete;
}

void PosixTerminal::read_line_in_line_mode() {
  set_mode(Mode::kLine);
  // In canonical mode one read returns one line with its '\n' (or what was typed before
  // a Ctrl-D); 0 is Ctrl-D on an empty line or a hang-up.
  char buf[kReadChunk];
  const ssize_t r = read_input(buf, sizeof buf);
  set_mode(Mode::kKeys);
  take_typed_in_line_mode();
  if (r <= 0) {
    ended_ = true;
    return;
  }
  // Keys that came after the look above but just before the switch were taken in key
  // mode, unechoed and untranslated, and the switch hands them over as one line, a CR
  // among them included. The line ends at its first line end, and what follows it was
  // typed ahead, before anything take_typed_in_line_mode found.
  const LineRead got = split_line_read(std::string_view(buf, static_cast<std::size_t>(r)));
  if (!got.rest.empty()) {
    keys_.insert(keys_pos_, got.rest);
    keys_echoed_ = 0;
  }
  out(got.echo);
  pending_ += got.line;
  if (got.complete) pending_ += '\n';
}

void PosixTerminal::out(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // Standard output is non-blocking (set by whoever shares it): wait for room.
      pollfd q{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&q, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (w <= 0) return;  // nobody reads the screen any more; the run goes on
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void PosixTerminal::clear_screen() {
  ++clears_;
  if (out_tty_) out(kClearScreen);
}

void PosixTerminal::hide_cursor() {
  if (!out_tty_) return;
  g_cursor_hidden = true;
  out(kHideCursor);
}

void PosixTerminal::show_cursor() {
  if (!out_tty_) return;
  out(kShowCursor);
  g_cursor_hidden = false;
}

void PosixTerminal::colour15() {
  if (!out_tty_) return;
  g_coloured = true;
  out(kColour15);
}

void PosixTerminal::take_typed_in_line_mode() {
  int queued = 0;
  if (::ioctl(STDIN_FILENO, FIONREAD, &queued) != 0) return;
  // What the operator typed ahead while the line was being read went through the line
  // mode's CR-to-LF translation (and its echo): an Enter among it arrives as '\n'. Key
  // input reads Enter as CR, so it is given back as CR.
  std::string typed(static_cast<std::size_t>(std::max(queued, 0)), '\0');
  const ssize_t r = typed.empty() ? 0 : read_input(typed.data(), typed.size());
  // Typed while the terminal echoed in line mode: on the screen already. The keys were
  // emptied before the line was read, so these are the first.
  if (r > 0 && keys_echoed_ == keys_waiting()) {
    keys_echoed_ += static_cast<std::size_t>(r);
    clears_at_echo_ = clears_;
  }
  if (r > 0) keys_ += as_keys(std::string_view(typed).substr(0, static_cast<std::size_t>(r)));
}

int PosixTerminal::key_fd() const { return ended_ ? -1 : STDIN_FILENO; }

void PosixTerminal::restore() {
  if (restored_) return;
  if (g_mode.load() != kModeOriginal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_original);
    g_mode = kModeOriginal;
  }
  restored_ = true;
  if (g_cursor_hidden.load()) show_cursor();
  if (g_coloured.load()) {
    out(kDefaultColour);
    g_coloured = false;
  }
}

}  // namespace tuflash
