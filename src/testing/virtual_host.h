// A host for tests: time passes in virtual ticks (one per idle()), keys and line input come
// from a script, the screen is a string, and the line is wired to a `Peer` in the same
// process (the simulated T/U, or a scripted one). An exchange with a 600000-tick time-out
// runs in milliseconds and gives the same result every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/terminal_codes.h"
#include "host/host.h"
#include "protocol/unit.h"

namespace tuflash {

// What a screen shows of `screen`: the text without its ECMA-48 control sequences.
std::string screen_text(std::string_view screen);

// The far end of the virtual line.
class Peer {
 public:
  virtual ~Peer() = default;
  // A byte that the PC put on the line.
  virtual void on_pc_byte(std::uint8_t byte) = 0;
  // One virtual tick has passed (whether or not the PC's tick runs).
  virtual void on_tick() {}
};

class VirtualHost : public Host {
 public:
  // --- script -----------------------------------------------------------------------
  // A key that becomes available once `at_tick` virtual ticks have passed.
  void press(int key, std::uint64_t at_tick = 0);
  // Characters for the line input ('\n' ends a line).
  void type_line(std::string_view chars) { line_input_ += chars; }
  // Bytes from the far end, into the receive ring now (nowhere once the line is lost).
  void deliver(const std::vector<std::uint8_t>& bytes);
  void deliver(std::uint8_t byte);
  void set_peer(Peer* peer) { peer_ = peer; }
  // Carrier-detect changes that line_dcd_changed reports, one per call.
  void change_dcd(int times = 1) { dcd_changes_ += times; }
  // A far end that stops reading: once `after_bytes` bytes are on the wire the line takes
  // no more until virtual tick `until` (for ever by default).
  void stall_line(std::size_t after_bytes, std::uint64_t until = UINT64_MAX) {
    stall_after_ = after_bytes;
    stall_until_ = until;
  }
  // A device that goes away once `after_bytes` bytes are on the wire (0: now); bytes put
  // after that are dropped. line_ready() finds it again when `comes_back`.
  void lose_line(std::size_t after_bytes = 0, bool comes_back = false) {
    lose_after_ = after_bytes;
    comes_back_ = comes_back;
    lost_ = lose_after_ <= wire.size();
  }
  // The run is to end at once (Ctrl-C) from virtual tick `at_tick` on.
  void interrupt(std::uint64_t at_tick = 0) { interrupt_at_ = at_tick; }
  // What line_unsent() answers: bytes handed over that the line still holds.
  std::size_t unsent = 0;

  // --- what happened ----------------------------------------------------------------
  std::string screen;              // output, with the same sequences a terminal gets
  std::vector<std::uint8_t> wire;  // every byte the PC handed to the line
  std::uint64_t now = 0;           // virtual ticks passed
  std::uint64_t ticks_run = 0;     // ticks that ran the tick body
  bool line_is_open = false;
  std::string notice;  // what take_notice gives, once
  LineSettings opened{};
  int tick_starts = 0;
  int reopens = 0;  // lost lines that line_ready() opened again
  // The screen without the control sequences.
  std::string text() const;

  // --- Host -------------------------------------------------------------------------
  void line_open(const LineSettings& settings) override;
  void line_put(std::uint8_t byte) override;
  bool line_dcd_changed() override;
  void line_close() override;
  std::size_t line_room() override;
  std::size_t line_unsent() override { return unsent; }
  bool line_lost() override { return lost_; }
  bool line_ready() override;
  void tick_run(bool on) override;
  void idle(std::uint32_t quiet_ticks = 1, bool watch_keys = true) override;
  bool kbhit() override;
  int getch() override;
  bool keys_ended() override;
  bool interrupted() override { return now >= interrupt_at_; }
  int line_getc() override;
  std::string take_notice() override { return std::exchange(notice, {}); }
  void out(std::string_view text) override { screen += text; }
  void clear_screen() override { screen += kClearScreen; }
  void hide_cursor() override { screen += kHideCursor; }
  void show_cursor() override { screen += kShowCursor; }
  void colour15() override { screen += kColour15; }

  bool tick_on() const { return tick_on_; }

 private:
  struct Key {
    int key;
    std::uint64_t at;
  };
  std::deque<Key> keys_;
  std::string line_input_;
  Peer* peer_ = nullptr;
  int dcd_changes_ = 0;
  std::size_t stall_after_ = SIZE_MAX;
  std::uint64_t stall_until_ = 0;
  std::size_t lose_after_ = SIZE_MAX;
  bool comes_back_ = false;
  bool lost_ = false;
  std::uint64_t interrupt_at_ = UINT64_MAX;
  bool tick_on_ = false;
};

// A VirtualHost and a fresh Unit on it for the lifetime of this object, so every test
// starts from a fresh program.
class VirtualHostScope {
 public:
  VirtualHostScope();
  ~VirtualHostScope();
  VirtualHostScope(const VirtualHostScope&) = delete;
  VirtualHostScope& operator=(const VirtualHostScope&) = delete;
  VirtualHost& operator*() { return host_; }
  VirtualHost* operator->() { return &host_; }
  Unit& unit() { return unit_; }

 private:
  VirtualHost host_;
  Unit unit_{host_};
};

}  // namespace tuflash
