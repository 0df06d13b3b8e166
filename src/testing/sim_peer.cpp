// The in-process simulated T/U (see sim_peer.h).
#include "testing/sim_peer.h"

namespace tuflash::sim {

SimPeer::SimPeer(VirtualHost& host, SimConfig config) : host_(host), responder_(std::move(config)) {
  host_.set_peer(this);
}

SimPeer::~SimPeer() { host_.set_peer(nullptr); }

void SimPeer::on_pc_byte(std::uint8_t byte) {
  // This runs inside the host's line_put, so an immediate reply is delivered before that call
  // returns.
  responder_.feed(byte);
  deliver_due();
}

void SimPeer::on_tick() {
  responder_.tick();
  deliver_due();
}

void SimPeer::deliver_due() {
  if (responder_.line_dropped()) {
    // The flag keeps later bytes and ticks from reporting the drop again, and returning before
    // take_due holds back replies.
    if (!drop_reported_) host_.change_dcd();
    drop_reported_ = true;
    return;
  }
  const std::vector<std::uint8_t> bytes = responder_.take_due();
  if (!bytes.empty()) host_.deliver(bytes);
}

}  // namespace tuflash::sim
