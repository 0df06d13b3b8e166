// The host on Windows: a serial port (\\.\COMn) driven with overlapped I/O, a receive
// thread that hands each byte to sink().received, the tick on absolute deadlines of
// QueryPerformanceCounter (host/ticked_host.h, as on the POSIX host), and the operator's
// console (Win32Console) for keys and screen.
//
// The tick thread and the foreground's idle() sleep on high-resolution waitable timers
// (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION); where Windows has none, on plain waitable timers
// with the system's timer resolution raised to 1 ms (timeBeginPeriod) while the tick runs.
//
// Threads: the receive thread and a carrier-detect watcher (EV_RLSD) run from line_open to
// line_close; the tick thread from tick_run(true) to tick_run(false). Every wait on the port
// is bounded, since a wait without a limit on an overlapped operation can hang under wine.
// Bytes put on the line go through a small buffer, flushed before every receive test and
// every wait (a wait for a key too); the tick's bytes are written at once. A key test costs
// no system call: the console's reader thread raises a flag when a key has come.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/ticked_host.h"
#include "win32/win32_serial.h"

namespace tuflash {

class Win32Console;

class Win32Host : public TickedHost {
 public:
  // `console` must outlive this host.
  explicit Win32Host(Win32Console& console);
  // No console: no key ever comes, the screen goes to standard output. For line tests.
  Win32Host();
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  // Opens the serial port that line_open then sets up; see open_com_port
  // (win32/win32_serial.h). False with a message for standard error in `*error`.
  bool open_port(const std::string& port, std::string* error);

  void line_open(const LineSettings& settings) override;
  void line_put(std::uint8_t byte) override;
  std::size_t line_unsent() override;
  bool line_dcd_changed() override;
  void line_close() override;

  void idle(std::uint32_t quiet_ticks = 1, bool watch_keys = true) override;

 private:
  void write_plain(std::string_view text) override;
  static constexpr std::size_t kOutSize = 1024;

  void receive_loop();
  void carrier_loop();
  std::int64_t clock_ns() override;
  void tick_sleep_until(std::int64_t deadline_ns) override;
  void tick_sleep_start() override;
  void tick_sleep_stop() override;
  // Writes what line_put buffered, waiting until the port has taken it; any thread.
  void write_pending() override;
  void write_out_locked();  // out_mu_ held
  // Bytes the port still has to send.
  DWORD port_backlog();
  bool output_pending();
  void wake_foreground() override { SetEvent(wake_event_); }

  Win32Console* console_ = nullptr;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  HANDLE port_claim_ = nullptr;       // claim_com_port's, held while port_ is open
  ComSettings found_;                 // port_'s settings as opened, put back at close
  HANDLE wake_event_ = nullptr;       // auto reset: a tick the foreground waits for, a byte
  HANDLE line_stop_event_ = nullptr;  // manual reset: the line's threads are to end
  HANDLE tick_stop_event_ = nullptr;  // manual reset: the tick thread is to end
  HANDLE write_event_ = nullptr;      // the overlapped writes' completion
  HANDLE idle_timer_ = nullptr;       // the foreground's deadline in idle()
  HANDLE tick_timer_ = nullptr;       // the tick thread's deadline
  bool needs_period_ = false;         // the timers are not high-resolution ones
  bool period_raised_ = false;        // timeBeginPeriod(1) is in force for the tick

  std::thread rx_thread_;
  std::thread carrier_thread_;
  std::atomic<bool> dcd_changed_{false};

  std::mutex out_mu_;
  std::array<std::uint8_t, kOutSize> out_{};  // guarded by out_mu_
  std::size_t out_len_ = 0;                   // guarded by out_mu_
};

// Nanoseconds of QueryPerformanceCounter.
std::int64_t qpc_ns();

// A waitable timer for deadlines about a millisecond apart: high resolution where Windows
// has it; else a plain one, and `*needs_period` is set (raise the timer resolution with
// timeBeginPeriod(1) while it is used).
HANDLE create_tick_timer(bool* needs_period);

// Sleeps until `deadline_ns` of qpc_ns() on `timer`, or until `stop` is signalled.
void sleep_until_ns(HANDLE timer, HANDLE stop, std::int64_t deadline_ns);

}  // namespace tuflash
