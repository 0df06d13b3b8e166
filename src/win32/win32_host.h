// The host on Windows: a serial port (\\.\COMn) driven with overlapped I/O, a receive
// thread that hands each byte to sink().received, the tick on absolute deadlines of
// QueryPerformanceCounter (host/ticked_host.h, as on the POSIX host), and the operator's
// console (Win32Console) for keys and screen.
//
// The tick thread and the foreground's idle() sleep on high-resolution waitable timers
// (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION); where Windows has none, on plain waitable timers
// with the system's timer resolution raised to 1 ms (timeBeginPeriod) while the tick runs.
//
// Threads: the receive thread and a watcher of carrier detect and line errors (EV_RLSD,
// EV_ERR) run from line_open to line_close; the tick thread from tick_run(true) to
// tick_run(false). Every wait on the port is bounded, since a wait without a limit on an
// overlapped operation can hang under wine. Bytes put on the line go through a small
// buffer, flushed before every receive test and every wait (a wait for a key too); the
// tick's bytes are written at once. One overlapped write is under way at a time and nobody
// waits for it: while it is, line_put adds to the buffer behind it, and once the buffer is
// full line_room() says there is no room, so the logic waits for room itself with ESC and
// its time-outs (idle() ends when the write completes). A write also ends by its own
// time-out (line_timeouts) with what the line took. A key test costs no system call: the
// console's reader thread raises a flag when a key has come.
//
// A port that fails (an adapter unplugged, a driver that stopped the device, under wine the
// far end of the pseudo-terminal closed) is lost: whichever thread finds it (a read, a
// write, a status call or the watcher failing with is_lost_port_error) cancels what is
// under way on it and wakes the foreground; the threads around it end, and the foreground
// closes the handle as soon as no tick runs, so that the name is free for the adapter when
// it is plugged in again. The next exchange opens that name again (line_ready) with the
// settings of line_open.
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
  void line_put_bytes(const std::uint8_t* bytes, std::size_t count) override;
  std::size_t line_unsent() override;
  bool line_dcd_changed() override;
  void line_close() override;
  std::size_t line_room() override;
  bool line_lost() override;
  bool line_ready() override;

  void idle(std::uint32_t quiet_ticks = 1, bool watch_keys = true) override;

  // The line the host shows when the port went away ("tuflash: COM3: ..."), empty while it
  // has not.
  std::string lost_notice();
  std::string take_notice() override;

 private:
  void write_plain(std::string_view text) override;
  static constexpr std::size_t kOutSize = 1024;

  // Sets the port up as line_open asked (DCB, time-outs, DTR and RTS) and starts the
  // threads around it.
  void start_line();
  // Ends the threads around the port and closes it; `put_back`: with the settings it was
  // found with (not on a port that has gone).
  void release_port(bool put_back);
  // The foreground, with no tick running: a lost port is let go.
  void let_go_if_lost();
  // The port failed with `err`: cancel what is under way on it, end its threads, drop what
  // waits to be written, wake the foreground. Any thread; the first report counts.
  void mark_lost(DWORD err);
  void receive_loop();
  void carrier_loop();
  std::int64_t clock_ns() override;
  void tick_sleep_until(std::int64_t deadline_ns) override;
  void tick_sleep_start() override;
  void tick_sleep_stop() override;
  // Starts writing what line_put buffered, if no write is under way; any thread.
  void write_pending() override;
  // Takes the result of the write under way once it has completed, then starts the next
  // one; waits for neither. out_mu_ held.
  void write_out_locked();
  // Takes the result of the write under way, waiting at most `wait_ms` for it; true when
  // none is under way now. out_mu_ held.
  bool reap_write_locked(DWORD wait_ms);
  // Waits at most `wait_ms` for the write under way to complete (without out_mu_).
  void wait_write(DWORD wait_ms);
  // Bytes the port still has to send.
  DWORD port_backlog();
  bool output_pending();
  void wake_foreground() override { SetEvent(wake_event_); }

  Win32Console* console_ = nullptr;
  // The port. Changes only in the foreground while no tick runs and the line's threads
  // have ended (open_port, line_ready, let_go_if_lost, line_close).
  HANDLE port_ = INVALID_HANDLE_VALUE;
  std::string port_name_;  // as given, for reopening and the notice
  LineSettings settings_;  // what line_open asked for
  bool line_opened_ = false;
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

  std::atomic<bool> lost_{false};
  std::atomic<bool> notice_due_{false};  // take_notice has the lost line to give
  std::mutex lost_mu_;
  std::string lost_reason_;  // guarded by lost_mu_

  std::mutex out_mu_;
  // The first write_len_ bytes are those of the write under way (while writing_), the rest
  // wait for the next one.
  std::array<std::uint8_t, kOutSize> out_{};  // guarded by out_mu_
  std::size_t out_len_ = 0;                   // guarded by out_mu_
  bool writing_ = false;                      // guarded by out_mu_
  DWORD write_len_ = 0;                       // guarded by out_mu_
  OVERLAPPED write_ov_{};                     // guarded by out_mu_
  // line_room() last said there was none: idle() ends as soon as there is (foreground only).
  bool room_wanted_ = false;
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
