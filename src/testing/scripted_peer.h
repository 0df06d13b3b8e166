// A T/U that follows a script, for the exchange tests: "after the PC's Nth byte, answer
// these bytes", "at tick T, these bytes", "after the PC's Nth byte, the operator presses a
// key". It also notes when each PC byte went out and whether the tick was running then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/virtual_host.h"

namespace tuflash {

class ScriptedPeer : public Peer {
 public:
  // Installs itself as the far end of `vh`'s line for its lifetime.
  explicit ScriptedPeer(VirtualHost& vh) : vh_(vh) { vh_.set_peer(this); }
  ~ScriptedPeer() override { vh_.set_peer(nullptr); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Bytes that come back once the PC has sent its nth byte (counted from 1).
  ScriptedPeer& after_byte(std::size_t n, std::vector<std::uint8_t> bytes) {
    events_.push_back({Event::kAfterByte, n, std::move(bytes), 0});
    return *this;
  }
  // Bytes that come when the virtual clock reaches tick t (1 or later).
  ScriptedPeer& at_tick(std::uint64_t t, std::vector<std::uint8_t> bytes) {
    events_.push_back({Event::kAtTick, t, std::move(bytes), 0});
    return *this;
  }
  // A key that the operator presses once the PC has sent its nth byte.
  ScriptedPeer& key_after_byte(std::size_t n, int key) {
    events_.push_back({Event::kAfterByte, n, {}, key});
    return *this;
  }

  std::vector<std::uint64_t> byte_ticks;  // vh.now when each PC byte went out
  bool tick_was_on = false;               // the PC's tick ran while it sent some byte

  void on_pc_byte(std::uint8_t byte) override {
    byte_ticks.push_back(vh_.now);
    (void)byte;
    if (vh_.tick_on()) tick_was_on = true;
    fire(Event::kAfterByte, byte_ticks.size());
  }
  void on_tick() override { fire(Event::kAtTick, vh_.now); }

 private:
  struct Event {
    enum Kind { kAfterByte, kAtTick } kind;
    std::uint64_t when;
    std::vector<std::uint8_t> bytes;
    int key;
  };

  void fire(Event::Kind kind, std::uint64_t when) {
    for (const Event& e : events_) {
      if (e.kind != kind || e.when != when) continue;
      vh_.deliver(e.bytes);
      if (e.key != 0) vh_.press(e.key, vh_.now);
    }
  }

  VirtualHost& vh_;
  std::vector<Event> events_;
};

using Bytes = std::vector<std::uint8_t>;

// The PC's bytes from `from` on.
inline Bytes wire_from(const VirtualHost& vh, std::size_t from) {
  return from >= vh.wire.size()
             ? Bytes{}
             : Bytes(vh.wire.begin() + static_cast<std::ptrdiff_t>(from), vh.wire.end());
}

}  // namespace tuflash
