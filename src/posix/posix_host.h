// The host on Linux and other POSIX systems: a real serial device in raw mode, a receive
// thread that feeds the host sink, the tick on absolute deadlines of the monotonic clock
// (host/ticked_host.h; the tick thread sleeps on a timerfd), and the operator's terminal
// (PosixTerminal) for keys and screen.
//
// Threads: the receive thread runs from line_open to line_close; the tick thread from
// tick_run(true) to tick_run(false); a carrier-detect watcher runs while the line is open,
// and only on devices that have modem lines. Bytes put on the line go through a small
// buffer, flushed before every receive test and every wait, so a block write costs a
// few write calls rather than one per byte; the tick's bytes are written at once.
//
// idle() waits with ppoll on the wake-up eventfd, the terminal and, while bytes wait for
// the kernel, the device. A wait of at most 20 ms while the tick runs (a mode request's 10
// ticks) with nothing to write sleeps on a futex instead, until its tick or a wake-up: the
// cost of a bare sleep. A key typed meanwhile is seen when it ends.
//
// A device that fails (an adapter unplugged, a pseudo-terminal's far end closed) is lost:
// whichever thread finds it (the receive thread on a hang-up, end or read error, a writer
// on EIO, ENXIO or ENODEV) puts /dev/null in its place on the same descriptor at once, so
// the device is let go while every thread keeps a valid descriptor, and the name is free
// for the adapter when it is plugged in again. The next exchange opens that name again
// (line_ready) with the settings of line_open.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/ticked_host.h"

namespace tuflash {

class PosixTerminal;

class PosixHost : public TickedHost {
 public:
  // `terminal` must outlive this host.
  explicit PosixHost(PosixTerminal& terminal);
  // No terminal: no key ever comes, the screen goes to standard output. For line tests.
  PosixHost();
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  // Opens the serial device that line_open then sets up; see open_serial_device
  // (posix/posix_serial.h). False with a message for standard error in `*error`.
  bool open_device(const std::string& path, std::string* error);
  // The device's descriptor, -1 when none is open.
  int device_fd() const { return fd_; }
  // The line the host shows when the device went away ("tuflash: DEVICE: ..."), empty while
  // it has not.
  std::string lost_notice();
  // Write calls made on the device so far (for the benchmarks).
  std::uint64_t write_calls() const { return write_calls_.load(std::memory_order_relaxed); }

  void line_open(const LineSettings& settings) override;
  void line_put(std::uint8_t byte) override;
  void line_put_bytes(const std::uint8_t* bytes, std::size_t count) override;
  std::size_t line_unsent() override;
  bool line_dcd_changed() override;
  void line_close() override;
  std::size_t line_room() override;
  bool line_lost() override;
  bool line_ready() override;

  void idle(std::uint32_t quiet_ticks = 1, bool watch_keys = true) override;

  std::string take_notice() override;

 private:
  void write_plain(std::string_view text) override;
  static constexpr std::size_t kOutSize = 1024;

  // Sets the device up as line_open asks (termios, DTR and RTS) and starts the threads
  // around it.
  void start_line();
  // Ends the threads around the device and closes it.
  void release_device();
  // The device failed for `reason`: let it go, drop what waits to be written, wake the
  // foreground. Any thread; the first report counts.
  void mark_lost(const char* reason);
  void receive_loop();
  void carrier_loop();
  std::int64_t clock_ns() override;
  void tick_sleep_until(std::int64_t deadline_ns) override;
  void tick_sleep_start() override;
  void tick_sleep_stop() override;
  // Writes what line_put buffered, as far as the kernel takes it; any thread.
  void write_pending() override;
  // Bytes the device still has to send (0 where it cannot tell, as on a pseudo-terminal).
  int device_backlog() const;
  void stop_carrier_watch();
  void wake_foreground() override;
  // idle()'s short wait: until `deadline_ns` of the monotonic clock or wake_foreground().
  void sleep_until_woken(std::int64_t deadline_ns);
  // Writes what the kernel takes without waiting; out_mu_ held.
  void write_out_locked();
  // Waits (at most 50 ms) for room in the kernel's output buffer.
  void wait_writable();
  bool output_pending();

  PosixTerminal* terminal_ = nullptr;
  // The device, or /dev/null in its place once it is lost. Changes only in the foreground
  // while no other thread runs (open_device, line_ready, line_close).
  int fd_ = -1;
  int null_fd_ = -1;       // /dev/null, put in place of a lost device
  std::string path_;       // the device's name, for reopening and the notice
  LineSettings settings_;  // what line_open asked for
  bool line_opened_ = false;

  std::atomic<bool> lost_{false};
  std::atomic<bool> notice_due_{false};  // take_notice has the lost line to give
  std::mutex lost_mu_;
  std::string lost_reason_;  // guarded by lost_mu_
  int wake_fd_ = -1;         // eventfd: a tick passed or a byte came
  // The same news for a foreground asleep in sleep_until_woken: 1 once woken (a futex word,
  // cleared by the foreground), and whether the foreground sleeps on it.
  std::atomic<std::uint32_t> woken_{0};
  std::atomic<bool> sleeping_{false};
  int rx_stop_fd_ = -1;     // eventfd: the receive thread is to end
  int tick_stop_fd_ = -1;   // eventfd: the tick thread is to end
  int tick_timer_fd_ = -1;  // timerfd of CLOCK_MONOTONIC: the tick thread's deadline

  std::thread rx_thread_;
  std::thread carrier_thread_;
  std::atomic<bool> carrier_stop_{false};
  std::atomic<bool> carrier_done_{false};
  std::atomic<bool> dcd_changed_{false};

  std::mutex out_mu_;
  std::array<std::uint8_t, kOutSize> out_{};  // guarded by out_mu_
  std::size_t out_len_ = 0;                   // guarded by out_mu_
  // line_room() last said there was none: idle() ends as soon as there is (foreground only).
  bool room_wanted_ = false;
  std::atomic<std::uint64_t> write_calls_{0};
};

}  // namespace tuflash
