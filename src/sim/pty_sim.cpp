// The simulated T/U on a pseudo-terminal (see pty_sim.h).
#include "sim/pty_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/tick_clock.h"

namespace tuflash::sim {
namespace {

// Most bytes consumed at once after a quiet spell when pacing: a short burst, as a UART's
// receive FIFO would hold.
constexpr std::uint64_t kPaceBurst = 16;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool PtySim::start(const SimConfig& config, std::string* error, const Flash* initial) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    master_.reset();
    slave_.reset();
    return false;
  };
  if (running()) return fail("the simulated T/U is already serving");
  master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master_.get() < 0) return fail(os_error("posix_openpt"));
  if (grantpt(master_.get()) != 0) return fail(os_error("grantpt"));
  if (unlockpt(master_.get()) != 0) return fail(os_error("unlockpt"));
  char name[128];
  if (ptsname_r(master_.get(), name, sizeof name) != 0) return fail(os_error("ptsname_r"));
  slave_path_ = name;
  slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave_.get() < 0) return fail(os_error(("open " + slave_path_).c_str()));

  // Give us a raw channel: no line editing, no echo back into the master, no CR/LF
  // translation, no flow control, 8 bits. Set on the descriptor we keep, so a tool that
  // opens the slave later finds it raw.
  termios tio{};
  if (tcgetattr(slave_.get(), &tio) != 0) return fail(os_error("tcgetattr"));
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(slave_.get(), TCSANOW, &tio) != 0) return fail(os_error("tcsetattr"));

  // The master is non-blocking: the server never stalls on a reader that went away.
  const int flags = fcntl(master_.get(), F_GETFL);
  if (flags < 0 || fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(os_error("fcntl"));
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error("pipe2"));
  wake_read_.reset(wake[0]);
  wake_write_.reset(wake[1]);

  responder_.emplace(config);
  if (initial != nullptr) responder_->flash() = *initial;
  dropped_ = false;
  powered_ = true;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void PtySim::stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!::write(wake_write_.get(), &byte, 1);
    thread_.join();
  }
  master_.reset();
  slave_.reset();
  wake_read_.reset();
  wake_write_.reset();
}

void PtySim::set_power(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!responder_ || on == powered_) return;
  powered_ = on;
  if (!on) return;
  // A new responder at the old one's tick: no frame begun, no reply queued.
  const std::uint64_t now = responder_->now();
  Flash flash = std::move(responder_->flash());
  SimConfig config = responder_->config();
  responder_.emplace(std::move(config));
  responder_->flash() = std::move(flash);
  responder_->advance_to(now);
}

Flash PtySim::flash_copy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_ ? responder_->flash() : Flash{};
}

const Flash& PtySim::flash() const {
  static const Flash erased;
  return responder_ ? responder_->flash() : erased;
}

std::vector<Frame> PtySim::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_ ? responder_->frames() : std::vector<Frame>{};
}

Counters PtySim::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return responder_ ? responder_->counters() : Counters{};
}

void PtySim::serve() {
  start_ns_ = static_cast<std::uint64_t>(monotonic_ns());
  next_read_ns_ = start_ns_;
  stalled_until_ns_ = 0;
  out_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const SimConfig& config = responder_->config();
    pace_ns_ = config.pace_bps == 0 ? 0 : 10 * kNsPerSecond / config.pace_bps;
    stall_pending_ = config.stall_after_bytes.has_value();
  }
  for (;;) {
    const std::uint64_t now_ns = static_cast<std::uint64_t>(monotonic_ns());
    const std::optional<std::uint64_t> next_due = collect_due(now_ns);
    flush_replies();
    const Wake wake = wait(now_ns, next_due);
    if (wake == Wake::kStop) return;
    if (wake == Wake::kReadable && !feed_what_came()) return;
  }
}

std::optional<std::uint64_t> PtySim::collect_due(std::uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_->advance_to(ticks_in_ns(now_ns - start_ns_));
  const std::vector<std::uint8_t> due = responder_->take_due();
  if (!powered_) {  // what was due when it went off never goes out
    out_.clear();
    return std::nullopt;
  }
  out_.insert(out_.end(), due.begin(), due.end());
  return responder_->next_due();
}

void PtySim::flush_replies() {
  if (out_.empty()) return;
  const ssize_t n = ::write(master_.get(), out_.data(), out_.size());
  if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
}

bool PtySim::may_read(std::uint64_t now_ns) const {
  if (stalled_until_ns_ != 0 && now_ns < stalled_until_ns_) return false;
  return pace_ns_ == 0 || now_ns >= next_read_ns_;
}

PtySim::Wake PtySim::wait(std::uint64_t now_ns, std::optional<std::uint64_t> next_due) {
  // A byte, room for the replies, the next reply's tick, the pace or the end of a stall,
  // or stop().
  std::uint64_t wake_at = next_due ? start_ns_ + first_ns_of_tick(*next_due) : UINT64_MAX;
  const bool reading = may_read(now_ns);
  if (!reading) {
    const std::uint64_t resume = std::max(stalled_until_ns_, pace_ns_ == 0 ? 0 : next_read_ns_);
    if (resume != UINT64_MAX) wake_at = std::min(wake_at, resume);
  }
  pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {master_.get(), 0, 0}};
  if (reading) fds[1].events |= POLLIN;
  if (!out_.empty()) fds[1].events |= POLLOUT;
  timespec timeout{};
  const timespec* timeout_ptr = nullptr;
  if (wake_at != UINT64_MAX) {
    timeout = ns_to_timespec(static_cast<std::int64_t>(wake_at > now_ns ? wake_at - now_ns : 0));
    timeout_ptr = &timeout;
  }
  if (ppoll(fds, 2, timeout_ptr, nullptr) < 0) return errno == EINTR ? Wake::kOther : Wake::kStop;
  if (fds[0].revents != 0) return Wake::kStop;
  if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0) {
    // Nobody holds the slave side (it should not happen while slave_ is open): wait a
    // little rather than spin on the hang-up.
    const timespec pause = ns_to_timespec(std::int64_t{10} * 1000 * 1000);
    nanosleep(&pause, nullptr);
    return Wake::kOther;
  }
  return (fds[1].revents & POLLIN) != 0 ? Wake::kReadable : Wake::kOther;
}

bool PtySim::feed_what_came() {
  const std::uint64_t now_ns = static_cast<std::uint64_t>(monotonic_ns());
  std::size_t want = sizeof read_buf_;
  if (pace_ns_ != 0) {
    // A quiet spell earns at most a short burst, not a flood.
    next_read_ns_ = std::max(next_read_ns_, now_ns - std::min(now_ns, kPaceBurst * pace_ns_));
    want = std::min<std::uint64_t>(want, (now_ns - next_read_ns_) / pace_ns_ + 1);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const SimConfig& config = responder_->config();
  // A far end that stops reading takes exactly the bytes up to its stall point.
  const std::uint64_t bytes_in = responder_->counters().bytes_in;
  const bool stall_ahead = stall_pending_ && bytes_in <= *config.stall_after_bytes;
  if (stall_ahead) want = std::min<std::uint64_t>(want, *config.stall_after_bytes - bytes_in);
  const ssize_t n = want == 0 ? 0 : ::read(master_.get(), read_buf_, want);
  if (stall_ahead &&
      bytes_in + static_cast<std::uint64_t>(std::max<ssize_t>(n, 0)) >= *config.stall_after_bytes) {
    stall_pending_ = false;
    stalled_until_ns_ = config.stall_ticks == 0
                            ? UINT64_MAX
                            : start_ns_ + first_ns_of_tick(responder_->now() + config.stall_ticks);
  }
  if (n <= 0) return true;
  if (pace_ns_ != 0) next_read_ns_ += static_cast<std::uint64_t>(n) * pace_ns_;
  if (!powered_) return true;  // switched off: the bytes fall on a dead unit

  responder_->advance_to(ticks_in_ns(now_ns - start_ns_));
  for (ssize_t i = 0; i < n; ++i) {
    responder_->feed(read_buf_[i]);
    if (responder_->take_flash_changed() && hook_) hook_(responder_->flash());
    if (responder_->line_dropped()) {
      // The T/U is gone: the tool's side of the line hangs up.
      out_.clear();
      dropped_ = true;
      master_.reset();
      return false;
    }
    const std::vector<std::uint8_t> due = responder_->take_due();
    out_.insert(out_.end(), due.begin(), due.end());
  }
  return true;
}

}  // namespace tuflash::sim
