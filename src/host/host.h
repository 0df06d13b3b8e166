// The seam between the tool's logic and the machine it runs on. Everything that touches
// the OS (the serial device, the tick, the terminal and the keyboard) is behind `Host`:
// PosixHost (posix/) drives a real device and terminal, VirtualHost (testing/) counts
// virtual ticks, plays keys from a script and wires the line to an in-process T/U.
//
// A unit reaches its host through its Link (serial/serial.h); what is not given a unit is
// given the Host it works with. No host is installed for the whole program. What a host hands back
// (a received byte, a tick) goes to the `HostSink` registered on that host by the layer that owns
// the receive ring and the tick counters, so that no host names that layer and two hosts can feed
// two lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tuflash {

// Thrown by the line input and by waits for a key when standard input has ended and no
// character can ever come. main catches it and shuts down (line closed, terminal restored).
// This is the one exception that crosses the layers, on purpose: the end of the input can
// come at any prompt or wait, at any depth, and every one of them ends the same way.
// Everything else reports through return values.
struct InputEnded {};

// What a host calls back into the logic. Each is called from the host's own threads as
// well as the foreground; an implementation must be safe for that.
class HostSink {
 public:
  virtual void received(std::uint8_t byte) = 0;  // one byte from the line, in arrival order
  virtual void tick() = 0;                       // one tick of 1229/1193182 s has passed
  virtual bool tick_sends() = 0;                 // every tick now puts a byte on the line

 protected:
  ~HostSink() = default;
};

// What the line is opened with: the speed the UART divisor gives and the framing of the
// line-control byte `m_word` (bits 0-1 data bits - 5, bit 2 two stop bits, bits 3-4 parity).
struct LineSettings {
  std::uint32_t speed_bps = 0;  // 115200 / divisor
  std::uint8_t m_word = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // --- what the host calls back -------------------------------------------------------
  // Registers what this host hands received bytes and ticks to (nullptr: nothing, as
  // before the first call); it must outlive its registration. Stored indivisibly, so a
  // host's thread may read sink() while the foreground registers. A host that wraps
  // another registers on the one it wraps (which is the one that calls back).
  virtual void set_sink(HostSink* sink);

  // --- serial line -------------------------------------------------------------------
  // Opens the line with these settings, DTR and RTS on; received bytes go to
  // sink().received from then on, in arrival order, whatever the foreground does.
  virtual void line_open(const LineSettings& settings) = 0;
  // Hands one byte to the line; returns once the line has taken it (it may still be on
  // the wire). May be called from the tick (while it sends) or the foreground, never both.
  virtual void line_put(std::uint8_t byte) = 0;
  // Hands `count` bytes to the line, in order, as line_put of each would; for the
  // foreground only, and never more than line_room() said there was room for. A host that
  // can take them at one go (one lock, one copy) overrides this loop over line_put.
  virtual void line_put_bytes(const std::uint8_t* bytes, std::size_t count);
  // Pushes out bytes that line_put buffered. Called by the foreground before every receive
  // test and every wait (a wait for a key too), so buffering never delays a byte past the
  // point where the logic looks; a host whose tick can fall behind a busy foreground also runs the
  // ticks that are due here, so the counters the logic tests next are current.
  virtual void line_flush() {}
  // How many of the bytes line_put took the line has not sent yet: what the host still
  // buffers and what the device still holds (the UART's or the adapter driver's output
  // queue). 0 where the host cannot tell (a pseudo-terminal does not say). For the
  // foreground; it costs a system call at most.
  virtual std::size_t line_unsent() { return 0; }
  // True once per carrier-detect change since the last call.
  virtual bool line_dcd_changed() = 0;
  // Stops receiving, drops DTR and RTS.
  virtual void line_close() = 0;

  // --- a line that stalls or goes away -----------------------------------------------
  // The PC's UART drained at the line's speed and could not be unplugged; a USB adapter can
  // be, and a pseudo-terminal's far end can stop reading or close. Hosts whose line can do
  // neither keep these defaults. All three are for the foreground.
  //
  // How many bytes line_put takes from now on without waiting for room: 0 while the line
  // is full (idle() then also ends when room comes) or lost. The logic waits for room
  // itself, testing keys and time-outs meanwhile, so line_put never has to.
  virtual std::size_t line_room() { return SIZE_MAX; }
  // True once the device has failed (a read found its end or an error, it hung up, a write
  // found it gone); line_put then drops its bytes. The waiting loops end as their time-out
  // would, and the host has a line of its own for the operator (take_notice).
  virtual bool line_lost() { return false; }
  // Called as an exchange begins, with the tick stopped: a line that was lost is opened
  // again under the same name with the settings of line_open (an adapter plugged in
  // again). True when the line works.
  virtual bool line_ready() { return true; }

  // --- tick --------------------------------------------------------------------------
  // Starts (true) or stops (false) the tick of 1229/1193182 s, which calls
  // sink().tick() once per tick.
  virtual void tick_run(bool on) = 0;
  // The foreground found nothing to do in one pass of a polling loop: block until a
  // received byte, a key, or `quiet_ticks` more ticks (at least one) have passed, the
  // first tick at which one of the loop's own tests can change (virtual host: one tick
  // passes, whatever the hint).
  // A loop that does not look at keys passes `watch_keys` false, so that a key typed
  // meanwhile (or the end of the input) does not end every wait at once.
  virtual void idle(std::uint32_t quiet_ticks = 1, bool watch_keys = true) = 0;

  // --- keyboard (key input: single keys, no echo, no Enter) --------------------------
  // Whether a key is waiting. Tested once per HEX record and per block, so it should cost
  // no system call while no key has come, yet never answer no while one waits.
  virtual bool kbhit() = 0;
  // Waits for a key and returns it (0 to 255); throws InputEnded when no key can come.
  virtual int getch() = 0;
  // True when the key input has ended for good (standard input closed).
  virtual bool keys_ended() = 0;
  // For a loop that tests for a key between very many short steps (item 5, once per HEX
  // record): a flag that stays down for as long as kbhit() would answer no, so that a test
  // is one load while it is down, and kbhit() is asked once it is up (it may stay up).
  // nullptr where the host cannot promise that: every test asks kbhit(). The answer holds
  // while the loop makes nothing but key tests (kbhit, getch).
  virtual const std::atomic<bool>* key_alarm() { return nullptr; }

  // True once the run is to end at once (Ctrl-C in a run without an operator). The waits
  // that look at keys see it as ESC; those that look at none (the pause after an erase, the
  // wait for a quiet line) end on it.
  virtual bool interrupted() { return false; }

  // --- line input (whole lines, echoed, handed out a character at a time) ------------
  // The next character of the line input ('\n' ends a line); throws InputEnded at the end.
  virtual int line_getc() = 0;

  // --- screen ------------------------------------------------------------------------
  // A line of the host's own for the operator, in the form of its other errors
  // ("tuflash: DEVICE: the serial device went away (REASON)"), once for each exchange that
  // met a lost line; empty when there is none. The next message that waits for the operator
  // shows it just above itself, so that the message and its prompt stay together below it.
  virtual std::string take_notice() { return {}; }
  virtual void out(std::string_view text) = 0;
  virtual void clear_screen() = 0;  // also puts the cursor top left
  virtual void hide_cursor() = 0;
  virtual void show_cursor() = 0;
  virtual void colour15() = 0;

 protected:
  // What this host's threads call back.
  HostSink& sink() const { return *sink_.load(std::memory_order_acquire); }

 private:
  std::atomic<HostSink*> sink_{null_sink()};
  static HostSink* null_sink();
};

// The key that ends whatever waits or reads.
inline constexpr int kEscKey = 0x1B;

// Waits for a key on `h`, calling idle() between looks. Throws InputEnded when keys have
// ended.
int wait_key(Host& h);

// The ESC test of the loops that look at keys between steps: takes a waiting key, true
// when it was ESC; any other key is dropped. Inline, as the image builder makes it once per
// HEX record: while no key has come it is the host's kbhit() alone.
inline bool esc_pressed(Host& h) { return h.kbhit() && h.getch() == kEscKey; }

}  // namespace tuflash
