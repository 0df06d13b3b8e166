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

timespec to_timespec(std::uint64_t ns) {
  return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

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
  const std::uint64_t start_ns = static_cast<std::uint64_t>(monotonic_ns());
  std::uint64_t pace_ns = 0;  // line time of one byte
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (responder_->config().pace_bps != 0) {
      pace_ns = 10 * kNsPerSecond / responder_->config().pace_bps;
    }
  }
  std::uint64_t next_read_ns = start_ns;  // when pacing lets the next byte in
  std::vector<std::uint8_t> out;          // reply bytes not yet taken by the master
  std::uint8_t buf[4096];

  for (;;) {
    std::uint64_t now_ns = static_cast<std::uint64_t>(monotonic_ns());
    std::optional<std::uint64_t> next_due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      responder_->advance_to(ticks_in_ns(now_ns - start_ns));
      const std::vector<std::uint8_t> due = responder_->take_due();
      out.insert(out.end(), due.begin(), due.end());
      next_due = responder_->next_due();
    }
    if (!out.empty()) {
      const ssize_t n = ::write(master_.get(), out.data(), out.size());
      if (n > 0) out.erase(out.begin(), out.begin() + n);
    }

    // Wait for a byte, room for the replies, the next reply's tick, the pace, or stop().
    std::uint64_t wake_at = UINT64_MAX;
    if (next_due) wake_at = start_ns + first_ns_of_tick(*next_due);
    const bool may_read = pace_ns == 0 || now_ns >= next_read_ns;
    if (!may_read) wake_at = std::min(wake_at, next_read_ns);
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {master_.get(), 0, 0}};
    if (may_read) fds[1].events |= POLLIN;
    if (!out.empty()) fds[1].events |= POLLOUT;
    timespec timeout{};
    const timespec* timeout_ptr = nullptr;
    if (wake_at != UINT64_MAX) {
      timeout = to_timespec(wake_at > now_ns ? wake_at - now_ns : 0);
      timeout_ptr = &timeout;
    }
    if (ppoll(fds, 2, timeout_ptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0) {
      // Nobody holds the slave side (it should not happen while slave_ is open): wait a
      // little rather than spin on the hang-up.
      timespec pause = to_timespec(10 * 1000 * 1000);
      nanosleep(&pause, nullptr);
      continue;
    }
    if ((fds[1].revents & POLLIN) == 0) continue;

    now_ns = static_cast<std::uint64_t>(monotonic_ns());
    std::size_t want = sizeof buf;
    if (pace_ns != 0) {
      // A quiet spell earns at most a short burst, not a flood.
      next_read_ns = std::max(next_read_ns, now_ns - std::min(now_ns, kPaceBurst * pace_ns));
      want = std::min<std::uint64_t>(want, (now_ns - next_read_ns) / pace_ns + 1);
    }
    const ssize_t n = ::read(master_.get(), buf, want);
    if (n <= 0) continue;
    if (pace_ns != 0) next_read_ns += static_cast<std::uint64_t>(n) * pace_ns;

    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      responder_->advance_to(ticks_in_ns(now_ns - start_ns));
      for (ssize_t i = 0; i < n && !dropped; ++i) {
        responder_->feed(buf[i]);
        if (responder_->take_flash_changed() && hook_) hook_(responder_->flash());
        dropped = responder_->line_dropped();
        const std::vector<std::uint8_t> due = responder_->take_due();
        out.insert(out.end(), due.begin(), due.end());
      }
    }
    if (dropped) {
      // The T/U is gone: the tool's side of the line hangs up.
      out.clear();
      dropped_ = true;
      master_.reset();
      return;
    }
  }
}

}  // namespace tuflash::sim
