// The POSIX host: serial device, receive thread, tick thread and the foreground's waits.
#include "posix/posix_host.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/tick_clock.h"
#include "base/write_all.h"
#include "posix/linux_termios.h"
#include "posix/posix_serial.h"
#include "posix/posix_terminal.h"

namespace tuflash {

namespace {

// A carrier-detect watcher whose device failed looks again this often.
constexpr std::int64_t kRetryNs = 100000000;

// How long idle() sleeps when no tick runs; a byte or a key ends the wait sooner.
constexpr int kIdleMs = 100;

// A wait of idle() at most this long (20 ms) is not ended by a key: the loop that waits
// looks at the keys as it wakes, too soon after the key for anyone to tell.
constexpr std::int64_t kShortWaitNs = 20000000;

// Interrupts a carrier-detect watcher blocked in TIOCMIWAIT, which nothing else wakes.
const int kWatchSignal = SIGURG;

// The tick's 0xD6 goes out only while the device has fewer than this many bytes still to
// send. The PC's tick waited for the UART's holding register, so a line slower than the
// tick (9600 bit/s takes 1.04 ms a byte) never queued more than a byte or two; without
// this bound the kernel's buffer would fill with seconds of mode requests that leave after
// the T/U has answered and the exchange has ended.
constexpr int kTickBacklog = 8;

void ignore_signal(int /*sig*/) {}

void install_watch_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = ignore_signal;  // no SA_RESTART: the ioctl returns EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(kWatchSignal, &sa, nullptr);
  });
}

// Sleeps until `deadline` of the monotonic clock, or until `stop_fd` becomes readable;
// `timer_fd` is a timerfd of that clock, so the deadline is absolute and exact.
void sleep_until_ns(int timer_fd, int stop_fd, std::int64_t deadline) {
  struct itimerspec when {};
  when.it_value = ns_to_timespec(deadline);
  timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &when, nullptr);
  struct pollfd fds[2] = {{timer_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  std::uint64_t expirations;
  if (fds[0].revents & POLLIN) (void)!read(timer_fd, &expirations, sizeof expirations);
}

// One read takes the whole count and leaves the eventfd unreadable.
void drain_eventfd(int fd) {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
}

void signal_eventfd(int fd) {
  const std::uint64_t one = 1;
  // A full counter (never in practice) already wakes the reader.
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

PosixHost::PosixHost(PosixTerminal& terminal) : PosixHost() {
  terminal_ = &terminal;
  set_terminal(&terminal);
}

PosixHost::PosixHost() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  rx_stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  tick_stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  tick_timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  null_fd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
}

PosixHost::~PosixHost() {
  line_close();
  tick_run(false);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (rx_stop_fd_ >= 0) close(rx_stop_fd_);
  if (tick_stop_fd_ >= 0) close(tick_stop_fd_);
  if (tick_timer_fd_ >= 0) close(tick_timer_fd_);
  if (null_fd_ >= 0) close(null_fd_);
}

bool PosixHost::open_device(const std::string& path, std::string* error) {
  if (fd_ >= 0) {
    *error = "tuflash: " + path + ": a serial device is already open";
    return false;
  }
  fd_ = open_serial_device(path, error);
  if (fd_ >= 0) path_ = path;
  return fd_ >= 0;
}

// --- serial line ---------------------------------------------------------------------

void PosixHost::line_open(const LineSettings& settings) {
  if (fd_ < 0 || rx_thread_.joinable()) return;
  settings_ = settings;
  line_opened_ = true;
  start_line();
}

void PosixHost::start_line() {
  const LineSettings& settings = settings_;
  struct termios found;
  if (tcgetattr(fd_, &found) == 0) {
    const LineTermios lt = line_termios(found, settings.m_word, settings.speed_bps);
    tcsetattr(fd_, TCSANOW, &lt.tio);
    // No B-constant (28800 for a setting of 25600): the exact speed through termios2, or
    // the nearest constant where the driver refuses it.
    if (lt.custom_speed && !linux_set_custom_speed(fd_, settings.speed_bps)) {
      struct termios near = lt.tio;
      cfsetispeed(&near, nearest_speed_constant(settings.speed_bps));
      cfsetospeed(&near, nearest_speed_constant(settings.speed_bps));
      tcsetattr(fd_, TCSANOW, &near);
    }
  }
  set_dtr_rts(fd_, true);

  drain_eventfd(rx_stop_fd_);
  rx_thread_ = std::thread([this] { receive_loop(); });

  // Only a device with modem lines can tell of a carrier-detect change.
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) == 0) {
    install_watch_signal();
    carrier_stop_ = false;
    carrier_done_ = false;
    carrier_thread_ = std::thread([this] { carrier_loop(); });
  }
}

void PosixHost::line_close() {
  line_opened_ = false;
  if (fd_ < 0) return;
  tick_run(false);
  // What is still buffered belongs to the last frame: hand it over before DTR drops, but
  // do not wait for ever on a line that does not drain.
  for (int tries = 0; output_pending() && tries < 20; ++tries) {
    write_pending();
    if (output_pending()) wait_writable();
  }
  if (!lost_.load()) set_dtr_rts(fd_, false);
  release_device();
}

void PosixHost::release_device() {
  if (rx_thread_.joinable()) {
    signal_eventfd(rx_stop_fd_);
    rx_thread_.join();
  }
  stop_carrier_watch();
  close_serial_device(fd_, lost_.load());  // the settings found at open put back
  std::lock_guard<std::mutex> lock(out_mu_);
  fd_ = -1;
  out_len_ = 0;
}

void PosixHost::mark_lost(const char* reason) {
  {
    std::lock_guard<std::mutex> lock(lost_mu_);
    if (lost_.load()) return;
    lost_reason_ = reason;
    // The device goes now, whatever the other threads are doing with the descriptor: they
    // find /dev/null there, which takes every byte and never hangs up.
    if (null_fd_ >= 0) dup2(null_fd_, fd_);
    lost_.store(true, std::memory_order_release);
  }
  wake_foreground();
}

std::string PosixHost::lost_notice() {
  std::lock_guard<std::mutex> lock(lost_mu_);
  if (!lost_.load()) return "";
  return "tuflash: " + path_ + ": the serial device went away (" + lost_reason_ + ")";
}

bool PosixHost::line_lost() {
  if (!lost_.load(std::memory_order_acquire)) return false;
  notice_due_ = true;
  return true;
}

bool PosixHost::line_ready() {
  if (!lost_.load()) return true;
  notice_due_ = true;
  if (!line_opened_ || tick_on()) return false;
  // Plugged in again under the same name: the same settings as before, new threads.
  std::string error;
  const int fd = open_serial_device(path_, &error);
  if (fd < 0) return false;
  release_device();
  fd_ = fd;
  lost_ = false;
  notice_due_ = false;
  start_line();
  return true;
}

void PosixHost::receive_loop() {
  std::array<std::uint8_t, 256> buf;
  for (;;) {
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {rx_stop_fd_, POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return;
    if (r < 0) {
      mark_lost(std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(fd_, buf.data(), buf.size());
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) sink().received(buf[i]);
        wake_foreground();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The end of the device, or an error other than "nothing yet" (EIO after a hang-up).
      mark_lost(n == 0 ? "hang-up" : std::strerror(errno));
      return;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      mark_lost((fds[0].revents & POLLHUP) ? "hang-up" : "device error");
      return;
    }
  }
}

void PosixHost::carrier_loop() {
  while (!carrier_stop_.load()) {
    if (ioctl(fd_, TIOCMIWAIT, TIOCM_CD) == 0) {
      dcd_changed_.store(true, std::memory_order_release);
      continue;
    }
    if (errno == EINTR) continue;
    if (is_no_modem_lines(errno)) break;
    // A hang-up (EIO): the adapter may come back; look again slowly.
    const struct timespec pause = ns_to_timespec(kRetryNs);
    nanosleep(&pause, nullptr);
  }
  carrier_done_.store(true);
}

void PosixHost::stop_carrier_watch() {
  if (!carrier_thread_.joinable()) return;
  carrier_stop_ = true;
  // The signal may come just before the thread enters the ioctl; send it until it ends.
  while (!carrier_done_.load()) {
    pthread_kill(carrier_thread_.native_handle(), kWatchSignal);
    const struct timespec pause = ns_to_timespec(2000000);
    nanosleep(&pause, nullptr);
  }
  carrier_thread_.join();
}

bool PosixHost::line_dcd_changed() {
  // Called for every byte sent: a plain load while nothing changed.
  if (!dcd_changed_.load(std::memory_order_acquire)) return false;
  return dcd_changed_.exchange(false, std::memory_order_acq_rel);
}

void PosixHost::write_out_locked() {
  std::uint64_t calls = 0;
  std::size_t done = write_some(fd_, out_.data(), out_len_, &calls);
  write_calls_.fetch_add(calls, std::memory_order_relaxed);
  if (done < out_len_ && errno != EAGAIN) {
    // These bytes can never be delivered. EIO (after a hang-up), ENXIO and ENODEV: the
    // device itself has gone.
    if (errno == EIO || errno == ENXIO || errno == ENODEV) mark_lost(std::strerror(errno));
    done = out_len_;
  }
  if (done > 0) {
    std::memmove(out_.data(), out_.data() + done, out_len_ - done);
    out_len_ -= done;
  }
}

void PosixHost::wait_writable() {
  struct pollfd fds = {fd_, POLLOUT, 0};
  poll(&fds, 1, 50);
}

bool PosixHost::output_pending() {
  std::lock_guard<std::mutex> lock(out_mu_);
  return out_len_ > 0;
}

int PosixHost::device_backlog() const {
  int queued = 0;
  return ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

std::size_t PosixHost::line_room() {
  if (lost_.load(std::memory_order_acquire)) return 0;
  if (fd_ < 0) return kOutSize;  // no device: line_put takes everything and drops it
  std::lock_guard<std::mutex> lock(out_mu_);
  if (out_len_ == kOutSize) write_out_locked();
  const std::size_t room = lost_.load() ? 0 : kOutSize - out_len_;
  room_wanted_ = room == 0;
  return room;
}

void PosixHost::line_put(std::uint8_t byte) {
  if (fd_ < 0 || lost_.load(std::memory_order_acquire)) return;
  if (TickSchedule::in_tick() && device_backlog() >= kTickBacklog) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      if (out_len_ == kOutSize) write_out_locked();
      if (out_len_ < kOutSize) {
        out_[out_len_++] = byte;
        // The tick's 0xD6 goes out at once; the foreground's bytes when the buffer is full
        // or the logic next looks at the line, the keys or waits.
        if (TickSchedule::in_tick() || out_len_ == kOutSize) write_out_locked();
        return;
      }
    }
    // The kernel's buffer is full too. A tick's 0xD6 is dropped: the line is kilobytes
    // behind, one mode request more changes nothing, and a tick must not wait on the line
    // (the foreground could not run ticks or see ESC meanwhile). Other bytes wait for room,
    // as the UART's holding register is waited for, without spinning and without holding
    // the buffer's lock. The logic asks line_room() first, so this wait is rare.
    if (TickSchedule::in_tick() || lost_.load()) return;
    wait_writable();
  }
}

void PosixHost::line_put_bytes(const std::uint8_t* bytes, std::size_t count) {
  // The tick's bytes keep the rules of its 0xD6.
  if (TickSchedule::in_tick()) return Host::line_put_bytes(bytes, count);
  // As line_put of each byte, with the buffer locked once for as many as it takes.
  while (count > 0) {
    if (fd_ < 0 || lost_.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      if (out_len_ == kOutSize) write_out_locked();
      const std::size_t n = std::min(count, kOutSize - out_len_);
      if (n > 0) {
        std::memcpy(out_.data() + out_len_, bytes, n);
        out_len_ += n;
        bytes += n;
        count -= n;
        if (out_len_ == kOutSize) write_out_locked();
        continue;
      }
    }
    if (lost_.load()) return;
    wait_writable();
  }
}

std::size_t PosixHost::line_unsent() {
  if (fd_ < 0 || lost_.load()) return 0;
  std::size_t buffered = 0;
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    buffered = out_len_;
  }
  return buffered + static_cast<std::size_t>(std::max(0, device_backlog()));
}

void PosixHost::write_pending() {
  if (fd_ < 0) return;
  std::lock_guard<std::mutex> lock(out_mu_);
  if (out_len_ > 0) write_out_locked();
}

// --- tick ----------------------------------------------------------------------------

std::int64_t PosixHost::clock_ns() { return monotonic_ns(); }

void PosixHost::tick_sleep_until(std::int64_t deadline_ns) {
  sleep_until_ns(tick_timer_fd_, tick_stop_fd_, deadline_ns);
}

void PosixHost::tick_sleep_start() { drain_eventfd(tick_stop_fd_); }

void PosixHost::tick_sleep_stop() { signal_eventfd(tick_stop_fd_); }

void PosixHost::wake_foreground() {
  // Both ways the foreground may be waiting: ppoll on the eventfd, or the futex.
  signal_eventfd(wake_fd_);
  woken_.store(1);
  if (sleeping_.load()) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&woken_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG,
            1, nullptr, nullptr, 0);
  }
}

void PosixHost::idle(std::uint32_t quiet_ticks, bool watch_keys) {
  line_flush();  // also runs the ticks that are due
  std::size_t buffered = 0;
  if (fd_ >= 0) {
    std::lock_guard<std::mutex> lock(out_mu_);
    buffered = out_len_;
  }
  // The loop waits for room that has come since line_room() said there was none: this
  // flush, or the tick thread's, handed the buffer to the kernel. Nothing else would end
  // the wait (the T/U is silent while a block streams), so it ends now. Only the foreground
  // fills the buffer, so what is seen free here stays free.
  if (room_wanted_ && (lost_.load() || buffered < kOutSize)) {
    room_wanted_ = false;
    return;
  }
  // While the tick runs the wait ends at the next deadline; otherwise a byte or a key ends
  // it, and the bounded wait only guards against one that never comes.
  std::int64_t wait_ns = kIdleMs * 1000000LL;
  std::int64_t deadline = 0;
  if (tick_on()) {
    const std::int64_t now = monotonic_ns();
    // Nothing the waiting loop tests changes before its hinted tick: sleep until then, not
    // for every tick, and run the ticks that fell due on waking.
    const std::int64_t next = idle_deadline(quiet_ticks);
    // Due ticks that the tick thread is running just now: look again shortly.
    wait_ns = next > now ? next - now : 200000;
    deadline = now + wait_ns;
  }
  // Bytes that wait for the kernel: room there ends the wait too, and they go on.
  const bool pending = buffered > 0;
  // A wait shorter than a key could be told from at once (a mode request's 10 ticks) does
  // not watch the terminal: the loop looks at the keys as it wakes. With nothing to write
  // either it only sleeps until its tick or a wake-up, which costs no more than a sleep.
  const bool short_wait = tick_on() && wait_ns <= kShortWaitNs;
  if (short_wait && !pending) {
    sleep_until_woken(deadline);
  } else {
    const struct timespec timeout = ns_to_timespec(wait_ns);
    struct pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wake_fd_, POLLIN, 0};
    const int key_fd = terminal_ != nullptr && watch_keys && !short_wait ? terminal_->key_fd() : -1;
    if (key_fd >= 0) fds[n++] = {key_fd, POLLIN, 0};
    if (pending) fds[n++] = {fd_, POLLOUT, 0};
    const int ready = ppoll(fds, n, &timeout, nullptr);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      drain_eventfd(wake_fd_);
      woken_.store(0);
    }
  }
  idle_woke();
  catch_up_ticks();
  if (pending) write_pending();
}

void PosixHost::sleep_until_woken(std::int64_t deadline_ns) {
  sleeping_.store(true);
  if (woken_.load() == 0) {
    const struct timespec at = ns_to_timespec(deadline_ns);
    // An absolute time of the monotonic clock; returns at once if woken_ is no longer 0.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&woken_),
            FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0U, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
  }
  sleeping_.store(false);
  // The eventfd was signalled with it: a later ppoll must not end at once for this wake.
  if (woken_.exchange(0) != 0) drain_eventfd(wake_fd_);
}

// --- keyboard and screen -------------------------------------------------------------

void PosixHost::write_plain(std::string_view text) {
  write_all(STDOUT_FILENO, text.data(), text.size());
}

std::string PosixHost::take_notice() { return notice_due_.exchange(false) ? lost_notice() : ""; }

}  // namespace tuflash
