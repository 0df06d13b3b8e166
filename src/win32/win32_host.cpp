// The Windows host: serial port, receive and carrier threads, tick thread and the
// foreground's waits.
#include "win32/win32_host.h"

#include <mmsystem.h>

#include <algorithm>

#include "base/tick_clock.h"
#include "win32/win32_console.h"
#include "win32/win32_serial.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tuflash {

namespace {

// How long the receive thread's read of one byte waits before it looks at its stop request
// again; a byte ends it at once.
constexpr DWORD kReadWaitMs = 100;

// The longest wait for an overlapped operation the port should have finished by then.
constexpr DWORD kPortWaitMs = 250;

// A port that has failed (unplugged adapter) is looked at again this often.
constexpr DWORD kRetryMs = 100;

// How long idle() sleeps when no tick runs; a byte or a key ends the wait sooner.
constexpr DWORD kIdleMs = 100;

// The tick's 0xD6 goes out only while the port has fewer than this many bytes still to
// send: the PC's tick waited for the UART's holding register, so a line slower than the
// tick never queued more than a byte or two.
constexpr DWORD kTickBacklog = 8;

// An overlapped operation on the port that ReadFile or WaitCommEvent started (`started` is
// what it returned): waits for it in steps of kPortWaitMs, never without a limit, looking
// at `stop` between them. True when it completed and `*done` bytes moved; false when it
// failed (`*error` says why) or was cancelled because `stop` came (`*error` 0).
bool finish_overlapped(HANDLE port, OVERLAPPED& ov, BOOL started, DWORD* done, HANDLE stop,
                       DWORD* error) {
  *done = 0;
  *error = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    *error = GetLastError();
    return false;
  }
  const HANDLE waits[2] = {ov.hEvent, stop};
  DWORD r;
  while ((r = WaitForMultipleObjects(2, waits, FALSE, kPortWaitMs)) == WAIT_TIMEOUT) {
    // Still under way: a read ends by its time-out, a watch when the line changes.
  }
  if (r == WAIT_OBJECT_0) {
    if (GetOverlappedResult(port, &ov, done, FALSE)) return true;
    *error = GetLastError();
    return false;
  }
  // Stopped: cancel, and take what came meanwhile.
  CancelIoEx(port, &ov);
  if (WaitForSingleObject(ov.hEvent, kPortWaitMs) == WAIT_OBJECT_0) {
    GetOverlappedResult(port, &ov, done, FALSE);
  }
  return false;
}

// What a write that ended with `err` took: a time-out ends it with the bytes the line took
// by then, and the rest goes in the next one.
bool is_write_timeout(DWORD err) {
  return err == ERROR_TIMEOUT || err == WAIT_TIMEOUT || err == ERROR_SEM_TIMEOUT;
}

}  // namespace

std::int64_t qpc_ns() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<std::int64_t>(static_cast<__int128>(c.QuadPart) * 1000000000 / frequency);
}

HANDLE create_tick_timer(bool* needs_period) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer != nullptr) return timer;
  *needs_period = true;
  return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

void sleep_until_ns(HANDLE timer, HANDLE stop, std::int64_t deadline_ns) {
  const std::int64_t left = deadline_ns - qpc_ns();
  if (left <= 0) return;
  // A relative due time (negative, in 100 ns), computed anew from the counter for every
  // deadline: no error adds up from one sleep to the next.
  LARGE_INTEGER due;
  due.QuadPart = -std::max<std::int64_t>(1, left / 100);
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return;
  const HANDLE waits[2] = {timer, stop};
  WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(left / 1000000) + kPortWaitMs);
}

Win32Host::Win32Host(Win32Console& console) : Win32Host() {
  console_ = &console;
  set_terminal(&console);
  console.set_wake_event(wake_event_);
}

Win32Host::Win32Host() {
  wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  line_stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  tick_stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  idle_timer_ = create_tick_timer(&needs_period_);
  tick_timer_ = create_tick_timer(&needs_period_);
}

Win32Host::~Win32Host() {
  line_close();
  tick_run(false);
  if (console_ != nullptr) console_->set_wake_event(nullptr);
  for (HANDLE h :
       {wake_event_, line_stop_event_, tick_stop_event_, write_event_, idle_timer_, tick_timer_}) {
    if (h != nullptr) CloseHandle(h);
  }
}

bool Win32Host::open_port(const std::string& port, std::string* error) {
  if (port_ != INVALID_HANDLE_VALUE) {
    *error = "tuflash: " + port + ": a serial port is already open";
    return false;
  }
  port_claim_ = claim_com_port(port, error);
  if (port_claim_ == nullptr) return false;
  port_ = open_com_port(port, error);
  if (port_ != INVALID_HANDLE_VALUE) {
    found_ = read_com_settings(port_);
    port_name_ = port;
    lost_ = false;
    return true;
  }
  CloseHandle(port_claim_);
  port_claim_ = nullptr;
  return false;
}

// --- serial line ---------------------------------------------------------------------

void Win32Host::line_open(const LineSettings& settings) {
  if (port_ == INVALID_HANDLE_VALUE || rx_thread_.joinable()) return;
  settings_ = settings;
  line_opened_ = true;
  start_line();
}

void Win32Host::start_line() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  DWORD speed = settings_.speed_bps;
  if (GetCommState(port_, &dcb)) {
    set_line_dcb(dcb, settings_);
    if (!SetCommState(port_, &dcb)) {
      // A driver that refuses the speed (28800 for a setting of 25600 on some): the
      // nearest standard one.
      static constexpr DWORD kStandard[] = {110,   300,   600,   1200,  2400,   4800,  9600,
                                            14400, 19200, 38400, 57600, 115200, 128000};
      DWORD best = kStandard[0];
      for (DWORD s : kStandard) {
        const auto d = [&](DWORD x) {
          return x > dcb.BaudRate ? x - dcb.BaudRate : dcb.BaudRate - x;
        };
        if (d(s) < d(best)) best = s;
      }
      dcb.BaudRate = best;
      SetCommState(port_, &dcb);
    }
    speed = dcb.BaudRate;
  }
  SetupComm(port_, 4096, 4096);
  COMMTIMEOUTS timeouts = line_timeouts(kReadWaitMs, speed);
  SetCommTimeouts(port_, &timeouts);
  EscapeCommFunction(port_, SETDTR);
  EscapeCommFunction(port_, SETRTS);

  ResetEvent(line_stop_event_);
  dcd_changed_ = false;
  rx_thread_ = std::thread([this] { receive_loop(); });
  carrier_thread_ = std::thread([this] { carrier_loop(); });
}

void Win32Host::line_close() {
  line_opened_ = false;
  if (port_claim_ == nullptr) return;
  tick_run(false);
  if (port_ != INVALID_HANDLE_VALUE) {
    // What is still buffered belongs to the last frame: hand it over before DTR drops, but
    // do not wait for ever on a line that does not drain.
    for (int tries = 0; !lost_.load() && output_pending() && tries < 20; ++tries) {
      write_pending();
      if (output_pending()) wait_write(50);
    }
    if (!lost_.load()) {
      EscapeCommFunction(port_, CLRDTR);
      EscapeCommFunction(port_, CLRRTS);
    }
    // As the next program expects to find the port (not one that has gone).
    release_port(!lost_.load());
  }
  CloseHandle(port_claim_);
  port_claim_ = nullptr;
}

void Win32Host::release_port(bool put_back) {
  SetEvent(line_stop_event_);
  SetCommMask(port_, 0);  // ends a pending WaitCommEvent
  if (rx_thread_.joinable()) rx_thread_.join();
  if (carrier_thread_.joinable()) carrier_thread_.join();
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    if (writing_) {
      // The driver lets go of the buffer before the handle goes.
      CancelIoEx(port_, &write_ov_);
      WaitForSingleObject(write_event_, kPortWaitMs);
      writing_ = false;
    }
    out_len_ = 0;
  }
  if (put_back) put_back_com_settings(port_, found_);
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
}

void Win32Host::mark_lost(DWORD err) {
  {
    std::lock_guard<std::mutex> lock(lost_mu_);
    if (lost_.load()) return;
    lost_reason_ = windows_reason(err);
    lost_.store(true, std::memory_order_release);
  }
  // The threads around the port end, and nothing waits on it any more: every operation
  // under way on it, of any thread, is cancelled. The foreground closes it.
  SetEvent(line_stop_event_);
  CancelIoEx(port_, nullptr);
  wake_foreground();
}

void Win32Host::let_go_if_lost() {
  if (lost_.load() && port_ != INVALID_HANDLE_VALUE && !tick_on()) release_port(false);
}

std::string Win32Host::lost_notice() {
  std::lock_guard<std::mutex> lock(lost_mu_);
  if (!lost_.load()) return "";
  return "tuflash: " + port_name_ + ": the serial port went away (" + lost_reason_ + ")";
}

std::string Win32Host::take_notice() {
  let_go_if_lost();
  return notice_due_.exchange(false) ? lost_notice() : "";
}

bool Win32Host::line_lost() {
  if (!lost_.load(std::memory_order_acquire)) return false;
  notice_due_ = true;
  return true;
}

bool Win32Host::line_ready() {
  if (!lost_.load()) return true;
  notice_due_ = true;
  if (!line_opened_ || tick_on()) return false;
  let_go_if_lost();
  // Plugged in again under the same name: the same settings as before, new threads.
  std::string error;
  const HANDLE port = open_com_port(port_name_, &error);
  if (port == INVALID_HANDLE_VALUE) return false;
  port_ = port;
  found_ = read_com_settings(port_);
  lost_ = false;
  notice_due_ = false;
  start_line();
  return true;
}

void Win32Host::receive_loop() {
  HANDLE read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::array<std::uint8_t, 256> buf;
  while (WaitForSingleObject(line_stop_event_, 0) != WAIT_OBJECT_0) {
    // What has come already is read at once; otherwise one byte, which the read returns as
    // soon as it is there (or none after kReadWaitMs).
    DWORD errors = 0;
    COMSTAT status{};
    DWORD want = 1;
    if (!ClearCommError(port_, &errors, &status)) {
      const DWORD err = GetLastError();
      if (is_lost_port_error(err)) {
        mark_lost(err);
        break;
      }
    } else if (status.cbInQue > 1) {
      want = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(buf.size()));
    }
    OVERLAPPED ov{};
    ov.hEvent = read_event;
    ResetEvent(read_event);
    DWORD got = 0;
    DWORD err = 0;
    const BOOL started = ReadFile(port_, buf.data(), want, nullptr, &ov);
    const bool ok = finish_overlapped(port_, ov, started, &got, line_stop_event_, &err);
    for (DWORD i = 0; i < got; ++i) sink().received(buf[i]);
    if (got > 0) wake_foreground();
    if (ok || err == 0) continue;  // a byte, the read's time-out, or the stop request
    if (is_lost_port_error(err)) {
      mark_lost(err);
      break;
    }
    // Some other fault: do not spin on it.
    WaitForSingleObject(line_stop_event_, kRetryMs);
  }
  CloseHandle(read_event);
}

void Win32Host::carrier_loop() {
  // Carrier detect, and line errors, behind which ClearCommError may find the port gone.
  if (!SetCommMask(port_, EV_RLSD | EV_ERR)) return;  // no modem status lines to watch
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (WaitForSingleObject(line_stop_event_, 0) != WAIT_OBJECT_0) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    DWORD mask = 0;
    const BOOL started = WaitCommEvent(port_, &mask, &ov);
    // The change may be a long time coming.
    DWORD unused = 0;
    DWORD err = 0;
    const bool ok = finish_overlapped(port_, ov, started, &unused, line_stop_event_, &err);
    if (!ok && err == 0) break;  // stopped
    if (!ok) {
      if (is_lost_port_error(err)) mark_lost(err);
      break;  // the port cannot tell
    }
    if ((mask & EV_ERR) != 0) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(port_, &errors, &status) && is_lost_port_error(GetLastError())) {
        mark_lost(GetLastError());
        break;
      }
    }
    if ((mask & EV_RLSD) != 0) {
      dcd_changed_.store(true, std::memory_order_release);
      continue;
    }
    // Completed without the change (wine does this again and again on ports it cannot
    // watch): do not spin on it.
    WaitForSingleObject(line_stop_event_, kRetryMs);
  }
  CloseHandle(event);
}

bool Win32Host::line_dcd_changed() {
  // Called for every byte sent: a plain load while nothing changed.
  if (!dcd_changed_.load(std::memory_order_acquire)) return false;
  return dcd_changed_.exchange(false, std::memory_order_acq_rel);
}

bool Win32Host::reap_write_locked(DWORD wait_ms) {
  if (!writing_) return true;
  if (WaitForSingleObject(write_event_, wait_ms) != WAIT_OBJECT_0) return false;
  DWORD done = 0;
  const bool ok = GetOverlappedResult(port_, &write_ov_, &done, FALSE) != 0;
  const DWORD err = ok ? 0 : GetLastError();
  writing_ = false;
  if (!ok && !is_write_timeout(err)) {
    // These bytes can never be delivered; a port that has gone takes none again.
    done = write_len_;
    if (is_lost_port_error(err)) mark_lost(err);
  }
  done = std::min(done, write_len_);
  std::copy(out_.begin() + done, out_.begin() + out_len_, out_.begin());
  out_len_ -= done;
  return true;
}

void Win32Host::write_out_locked() {
  reap_write_locked(0);
  if (writing_) return;
  if (lost_.load()) out_len_ = 0;
  if (out_len_ == 0) return;
  write_ov_ = OVERLAPPED{};
  write_ov_.hEvent = write_event_;
  ResetEvent(write_event_);
  write_len_ = static_cast<DWORD>(out_len_);
  // No flow control: the line takes the bytes in their wire time; nobody waits for that.
  const BOOL started = WriteFile(port_, out_.data(), write_len_, nullptr, &write_ov_);
  if (started || GetLastError() == ERROR_IO_PENDING) {
    writing_ = true;
    if (started) reap_write_locked(0);  // done already
    return;
  }
  const DWORD err = GetLastError();
  out_len_ = 0;  // these bytes can never be delivered
  if (is_lost_port_error(err)) mark_lost(err);
}

void Win32Host::wait_write(DWORD wait_ms) {
  const HANDLE waits[2] = {write_event_, line_stop_event_};
  WaitForMultipleObjects(2, waits, FALSE, wait_ms);
}

DWORD Win32Host::port_backlog() {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port_, &errors, &status)) return status.cbOutQue;
  const DWORD err = GetLastError();
  if (is_lost_port_error(err)) mark_lost(err);
  return 0;
}

bool Win32Host::output_pending() {
  std::lock_guard<std::mutex> lock(out_mu_);
  return out_len_ > 0;
}

std::size_t Win32Host::line_room() {
  if (lost_.load(std::memory_order_acquire)) return 0;
  if (port_ == INVALID_HANDLE_VALUE) return kOutSize;  // no port: line_put drops everything
  std::lock_guard<std::mutex> lock(out_mu_);
  write_out_locked();
  const std::size_t room = lost_.load() ? 0 : kOutSize - out_len_;
  room_wanted_ = room == 0;
  return room;
}

void Win32Host::line_put(std::uint8_t byte) {
  if (port_ == INVALID_HANDLE_VALUE || lost_.load(std::memory_order_acquire)) return;
  const bool tick = TickSchedule::in_tick();
  // A tick's 0xD6 is dropped while the line is behind: one mode request more changes
  // nothing, and a tick must not wait on the line.
  if (tick && port_backlog() >= kTickBacklog) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      if (tick && out_len_ >= kTickBacklog) return;
      if (out_len_ == kOutSize) write_out_locked();
      if (out_len_ < kOutSize) {
        out_[out_len_++] = byte;
        // The tick's 0xD6 goes out at once; the foreground's bytes when the buffer is full
        // or the logic next looks at the line, the keys or waits.
        if (tick || out_len_ == kOutSize) write_out_locked();
        return;
      }
    }
    // The buffer is full and the write under way has not ended. Other bytes than the
    // tick's wait for it, as the UART's holding register is waited for, without holding the
    // buffer's lock; the write ends by its time-out at the latest. The logic asks
    // line_room() first, so this wait is rare.
    if (lost_.load()) return;
    wait_write(kPortWaitMs);
  }
}

void Win32Host::line_put_bytes(const std::uint8_t* bytes, std::size_t count) {
  if (TickSchedule::in_tick()) return Host::line_put_bytes(bytes, count);
  // As line_put of each byte, with the buffer locked once for as many as it takes.
  while (count > 0) {
    if (port_ == INVALID_HANDLE_VALUE || lost_.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      if (out_len_ == kOutSize) write_out_locked();
      const std::size_t n = std::min(count, kOutSize - out_len_);
      if (n > 0) {
        std::copy(bytes, bytes + n, out_.begin() + static_cast<std::ptrdiff_t>(out_len_));
        out_len_ += n;
        bytes += n;
        count -= n;
        if (out_len_ == kOutSize) write_out_locked();
        continue;
      }
    }
    if (lost_.load()) return;
    wait_write(kPortWaitMs);
  }
}

std::size_t Win32Host::line_unsent() {
  if (port_ == INVALID_HANDLE_VALUE || lost_.load()) return 0;
  std::size_t buffered = 0;
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    buffered = out_len_;
  }
  // What the driver's transmit queue holds, as ClearCommError's COMSTAT tells it.
  return buffered + port_backlog();
}

void Win32Host::write_pending() {
  if (port_ == INVALID_HANDLE_VALUE) return;
  std::lock_guard<std::mutex> lock(out_mu_);
  write_out_locked();
}

// --- tick ----------------------------------------------------------------------------

std::int64_t Win32Host::clock_ns() { return qpc_ns(); }

void Win32Host::tick_sleep_until(std::int64_t deadline_ns) {
  sleep_until_ns(tick_timer_, tick_stop_event_, deadline_ns);
}

void Win32Host::tick_sleep_start() {
  if (needs_period_) {
    timeBeginPeriod(1);
    period_raised_ = true;
  }
  ResetEvent(tick_stop_event_);
}

void Win32Host::tick_sleep_stop() {
  SetEvent(tick_stop_event_);
  // The tick thread sleeps no more: the system's timer resolution goes back.
  if (period_raised_) {
    timeEndPeriod(1);
    period_raised_ = false;
  }
}

void Win32Host::idle(std::uint32_t quiet_ticks, bool watch_keys) {
  line_flush();  // also runs the ticks that are due
  let_go_if_lost();
  bool writing = false;
  std::size_t buffered = 0;
  if (port_ != INVALID_HANDLE_VALUE) {
    std::lock_guard<std::mutex> lock(out_mu_);
    writing = writing_;
    buffered = out_len_;
  }
  // The loop waits for room that has come since line_room() said there was none: this
  // flush, or the tick thread's, took the write that ended. Nothing else would end the
  // wait (the T/U is silent while a block streams), so it ends now. Only the foreground
  // fills the buffer, so what is seen free here stays free.
  if (room_wanted_ && (lost_.load() || buffered < kOutSize)) {
    room_wanted_ = false;
    return;
  }
  HANDLE waits[4];
  DWORD n = 0;
  waits[n++] = wake_event_;
  if (console_ != nullptr && watch_keys) waits[n++] = console_->key_event();
  // The write under way ending ends the wait too, and what waits behind it goes on.
  if (writing) waits[n++] = write_event_;
  DWORD timeout = kIdleMs;
  if (tick_on()) {
    // Nothing the waiting loop tests changes before its hinted tick: sleep until then on
    // the high-resolution timer, and run the ticks that fell due on waking.
    const std::int64_t left = idle_deadline(quiet_ticks) - qpc_ns();
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(1, left / 100);
    if (left > 0 && SetWaitableTimer(idle_timer_, &due, 0, nullptr, nullptr, FALSE)) {
      waits[n++] = idle_timer_;
      timeout =
          static_cast<DWORD>(std::min<std::int64_t>(left / 1000000 + kPortWaitMs, INFINITE - 1));
    } else {
      timeout = 0;  // due already (the tick thread is running it): look again at once
    }
  }
  WaitForMultipleObjects(n, waits, FALSE, timeout);
  idle_woke();
  catch_up_ticks();
  write_pending();
}

// --- keyboard and screen -------------------------------------------------------------

void Win32Host::write_plain(std::string_view text) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n,
            nullptr);
}

}  // namespace tuflash
