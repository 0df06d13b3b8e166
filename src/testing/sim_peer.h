// The simulated T/U in the same process as the tool, on the VirtualHost's line: every byte
// the PC puts on the line goes to the responder, and replies come back through
// VirtualHost::deliver at the virtual tick they are due (at once when no delay is set, so a
// reply is waiting before the PC's next receive test). When the line drops, carrier-detect
// changes once and nothing more is heard or answered.
#pragma once

#include <cstdint>

#include "sim/responder.h"
#include "testing/virtual_host.h"

namespace tuflash::sim {

class SimPeer : public Peer {
 public:
  // Becomes `host`'s peer until destroyed; `host` must outlive it.
  explicit SimPeer(VirtualHost& host, SimConfig config = {});
  ~SimPeer() override;
  SimPeer(const SimPeer&) = delete;
  SimPeer& operator=(const SimPeer&) = delete;

  void on_pc_byte(std::uint8_t byte) override;
  void on_tick() override;

  Responder& responder() { return responder_; }
  Flash& flash() { return responder_.flash(); }
  const std::vector<Frame>& frames() const { return responder_.frames(); }
  const Counters& counters() const { return responder_.counters(); }

 private:
  void deliver_due();

  VirtualHost& host_;
  Responder responder_;
  bool drop_reported_ = false;
};

}  // namespace tuflash::sim
