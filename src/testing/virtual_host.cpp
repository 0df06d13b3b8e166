// The virtual host of the tests.
#include "testing/virtual_host.h"

#include <algorithm>

#include "protocol/unit.h"
#include "settings/run_state.h"

namespace tuflash {

// With keys waiting for ticks 5 and 9, another for tick 5 goes between them. kbhit and getch look
// only at the front key, so they need this order.
void VirtualHost::press(int key, std::uint64_t at_tick) {
  // Keys come out in the order of their times; equal times keep the order of the calls.
  auto pos = std::upper_bound(keys_.begin(), keys_.end(), at_tick,
                              [](std::uint64_t t, const Key& k) { return t < k.at; });
  keys_.insert(pos, Key{key, at_tick});
}

void VirtualHost::deliver(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) deliver(b);
}

void VirtualHost::deliver(std::uint8_t byte) {
  if (!lost_) sink().received(byte);
}

// In ESC [ 2 J the scan stops at J, the final byte, and the loop's own step passes it. An
// unfinished sequence swallows the rest of the text.
std::string screen_text(std::string_view screen) {
  std::string plain;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < screen.size() && !(screen[j] >= '@' && screen[j] <= '~')) ++j;
      i = j;
      continue;
    }
    plain += screen[i];
  }
  return plain;
}

std::string VirtualHost::text() const { return screen_text(screen); }

void VirtualHost::line_open(const LineSettings& settings) {
  line_is_open = true;
  opened = settings;
}

void VirtualHost::line_put(std::uint8_t byte) {
  if (lost_) return;
  wire.push_back(byte);
  // The far end still gets the last byte, but nothing it answers comes back.
  if (wire.size() >= lose_after_) lost_ = true;
  if (peer_ != nullptr) peer_->on_pc_byte(byte);
}

// With a stall after 10 bytes and a loss after 15, 4 bytes sent leave room for 6. At 10 bytes the
// room is 0 until stall_until_, then 5.
std::size_t VirtualHost::line_room() {
  if (lost_) return 0;
  const std::size_t limit = std::min(stall_after_, lose_after_);
  if (wire.size() < limit) return limit - wire.size();
  if (wire.size() < lose_after_ && now >= stall_until_) return lose_after_ - wire.size();
  return 0;
}

bool VirtualHost::line_ready() {
  if (lost_ && comes_back_) {
    lost_ = false;
    // The wire keeps its old bytes, so with the old limit the next byte would lose the line again.
    lose_after_ = SIZE_MAX;
    ++reopens;
  }
  return !lost_;
}

bool VirtualHost::line_dcd_changed() {
  if (dcd_changes_ == 0) return false;
  --dcd_changes_;
  return true;
}

void VirtualHost::line_close() { line_is_open = false; }

void VirtualHost::tick_run(bool on) {
  if (on && !tick_on_) ++tick_starts;
  tick_on_ = on;
}

void VirtualHost::idle(std::uint32_t /*quiet_ticks*/, bool /*watch_keys*/) {
  // The clock moves first, so the tick body and the peer see the new time. The peer comes last, so
  // what it delivers here is too late for this tick's body.
  ++now;
  if (tick_on_) {
    ++ticks_run;
    sink().tick();
  }
  if (peer_ != nullptr) peer_->on_tick();
}

bool VirtualHost::kbhit() { return !keys_.empty() && keys_.front().at <= now; }

int VirtualHost::getch() {
  // An empty queue throws instead of idling without end.
  if (keys_.empty()) throw InputEnded{};
  while (keys_.front().at > now) idle();
  const int key = keys_.front().key;
  keys_.pop_front();
  return key;
}

// A key whose tick is still ahead counts as not ended.
bool VirtualHost::keys_ended() { return keys_.empty(); }

int VirtualHost::line_getc() {
  if (line_input_.empty()) throw InputEnded{};
  // The cast keeps bytes from 0x80 up positive: 0xE9 comes out as 233.
  const unsigned char c = static_cast<unsigned char>(line_input_.front());
  line_input_.erase(0, 1);
  return c;
}

VirtualHostScope::VirtualHostScope() = default;

VirtualHostScope::~VirtualHostScope() = default;

}  // namespace tuflash
