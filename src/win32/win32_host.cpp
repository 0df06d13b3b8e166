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

// An overlapped operation on the port that ReadFile, WriteFile or WaitCommEvent started
// (`started` is what it returned): waits for it in steps of kPortWaitMs, never without a
// limit, looking at `stop` (when given) between them. True when it completed and `*done`
// bytes moved; false when it failed or was cancelled because `stop` came.
bool finish_overlapped(HANDLE port, OVERLAPPED& ov, BOOL started, DWORD* done, HANDLE stop) {
  *done = 0;
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  const HANDLE waits[2] = {ov.hEvent, stop};
  DWORD r;
  while ((r = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, kPortWaitMs)) ==
         WAIT_TIMEOUT) {
    // Still under way: a write takes its wire time, a read ends by its time-out.
  }
  if (r == WAIT_OBJECT_0) return GetOverlappedResult(port, &ov, done, FALSE) != 0;
  // Stopped: cancel, and take what came meanwhile.
  CancelIoEx(port, &ov);
  if (WaitForSingleObject(ov.hEvent, kPortWaitMs) == WAIT_OBJECT_0) {
    GetOverlappedResult(port, &ov, done, FALSE);
  }
  return false;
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
    return true;
  }
  CloseHandle(port_claim_);
  port_claim_ = nullptr;
  return false;
}

// --- serial line ---------------------------------------------------------------------

void Win32Host::line_open(const LineSettings& settings) {
  if (port_ == INVALID_HANDLE_VALUE || rx_thread_.joinable()) return;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(port_, &dcb)) {
    set_line_dcb(dcb, settings);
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
  }
  SetupComm(port_, 4096, 4096);
  COMMTIMEOUTS timeouts = receive_timeouts(kReadWaitMs);
  SetCommTimeouts(port_, &timeouts);
  EscapeCommFunction(port_, SETDTR);
  EscapeCommFunction(port_, SETRTS);

  ResetEvent(line_stop_event_);
  dcd_changed_ = false;
  rx_thread_ = std::thread([this] { receive_loop(); });
  carrier_thread_ = std::thread([this] { carrier_loop(); });
}

void Win32Host::line_close() {
  if (port_ == INVALID_HANDLE_VALUE) return;
  tick_run(false);
  // What is still buffered belongs to the last frame: hand it over before DTR drops.
  write_pending();
  EscapeCommFunction(port_, CLRDTR);
  EscapeCommFunction(port_, CLRRTS);
  SetEvent(line_stop_event_);
  SetCommMask(port_, 0);  // ends a pending WaitCommEvent
  if (rx_thread_.joinable()) rx_thread_.join();
  if (carrier_thread_.joinable()) carrier_thread_.join();
  put_back_com_settings(port_, found_);  // as the next program expects to find the port
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  CloseHandle(port_claim_);
  port_claim_ = nullptr;
  std::lock_guard<std::mutex> lock(out_mu_);
  out_len_ = 0;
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
    if (ClearCommError(port_, &errors, &status) && status.cbInQue > 1) {
      want = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(buf.size()));
    }
    OVERLAPPED ov{};
    ov.hEvent = read_event;
    ResetEvent(read_event);
    DWORD got = 0;
    const BOOL started = ReadFile(port_, buf.data(), want, nullptr, &ov);
    const bool ok = finish_overlapped(port_, ov, started, &got, line_stop_event_);
    for (DWORD i = 0; i < got; ++i) sink().received(buf[i]);
    if (got > 0) wake_foreground();
    // A failed port (unplugged adapter, far end gone) fails every read: look again only
    // now and then rather than spin.
    if (!ok && got == 0) WaitForSingleObject(line_stop_event_, kRetryMs);
  }
  CloseHandle(read_event);
}

void Win32Host::carrier_loop() {
  if (!SetCommMask(port_, EV_RLSD)) return;  // no modem status lines to watch
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (WaitForSingleObject(line_stop_event_, 0) != WAIT_OBJECT_0) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    DWORD mask = 0;
    const BOOL started = WaitCommEvent(port_, &mask, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) break;  // the port cannot tell
    // The change may be a long time coming.
    DWORD unused = 0;
    const bool ok = finish_overlapped(port_, ov, started, &unused, line_stop_event_);
    if (ok && (mask & EV_RLSD) != 0) {
      dcd_changed_.store(true, std::memory_order_release);
      continue;
    }
    // Completed without the change (wine does this again and again on ports it cannot
    // watch), or failed: do not spin on it.
    WaitForSingleObject(line_stop_event_, kRetryMs);
  }
  CloseHandle(event);
}

bool Win32Host::line_dcd_changed() {
  // Called for every byte sent: a plain load while nothing changed.
  if (!dcd_changed_.load(std::memory_order_acquire)) return false;
  return dcd_changed_.exchange(false, std::memory_order_acq_rel);
}

void Win32Host::write_out_locked() {
  if (out_len_ == 0) return;
  OVERLAPPED ov{};
  ov.hEvent = write_event_;
  ResetEvent(write_event_);
  DWORD done = 0;
  // No flow control: the line takes the bytes in their wire time.
  const BOOL started = WriteFile(port_, out_.data(), static_cast<DWORD>(out_len_), nullptr, &ov);
  const bool ok = finish_overlapped(port_, ov, started, &done, nullptr);
  // A failed write (the port has gone): these bytes can never be delivered.
  if (!ok || done >= out_len_) {
    out_len_ = 0;
    return;
  }
  std::copy(out_.begin() + done, out_.begin() + out_len_, out_.begin());
  out_len_ -= done;
}

DWORD Win32Host::port_backlog() {
  DWORD errors = 0;
  COMSTAT status{};
  return ClearCommError(port_, &errors, &status) ? status.cbOutQue : 0;
}

bool Win32Host::output_pending() {
  std::lock_guard<std::mutex> lock(out_mu_);
  return out_len_ > 0;
}

void Win32Host::line_put(std::uint8_t byte) {
  if (port_ == INVALID_HANDLE_VALUE) return;
  // A tick's 0xD6 is dropped while the line is behind: one mode request more changes
  // nothing, and a tick must not wait on the line.
  if (TickSchedule::in_tick() && port_backlog() >= kTickBacklog) return;
  std::lock_guard<std::mutex> lock(out_mu_);
  while (out_len_ == kOutSize) write_out_locked();
  out_[out_len_++] = byte;
  // The tick's 0xD6 goes out at once; the foreground's bytes when the buffer is full or
  // the logic next looks at the line, the keys or waits.
  if (TickSchedule::in_tick() || out_len_ == kOutSize) write_out_locked();
}

std::size_t Win32Host::line_unsent() {
  if (port_ == INVALID_HANDLE_VALUE) return 0;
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
  for (int tries = 0; out_len_ > 0 && tries < 4; ++tries) write_out_locked();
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
  HANDLE waits[3];
  DWORD n = 0;
  waits[n++] = wake_event_;
  if (console_ != nullptr && watch_keys) waits[n++] = console_->key_event();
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
