// The simulated T/U on the virtual line: replies reach the receive ring at the virtual tick
// they are due, and a dropped line shows as a carrier-detect change.
#include "testing/sim_peer.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/unit.h"
#include "serial/serial.h"

namespace tuflash::sim {
namespace {

// Empties the receive ring, so a second call returns only what arrived in between.
std::vector<int> received(Link& link) {
  std::vector<int> bytes;
  while (rxcheck(link) != 0) bytes.push_back(rxreceive(link));
  return bytes;
}

void put(Host& host, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) host.line_put(b);
}

TEST(SimPeer, ReplyIsWaitingRightAfterTheLastByte) {
  VirtualHostScope vh;
  SimPeer tu(*vh);
  put(*vh, {0x82});
  // The first byte alone must draw no answer; the second completes the frame.
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  put(*vh, {0x05});
  EXPECT_EQ(received(vh.unit().link), (std::vector<int>{0x84, 0x05}));
  EXPECT_EQ(tu.frames().size(), 1u);
  EXPECT_EQ(tu.responder().block_size(), 2048u);
}

TEST(SimPeer, DelayedReplyArrivesAfterItsVirtualTicks) {
  VirtualHostScope vh;
  SimConfig config;
  config.reply_delay_ticks = 3;
  SimPeer tu(*vh, config);
  put(*vh, {0x86});
  // With a delay of 3, ticks 1 and 2 must leave the ring empty, and the third idle() brings the
  // whole reply.
  for (int i = 0; i < 2; ++i) {
    vh->idle();
    EXPECT_EQ(rxcheck(vh.unit().link), 0) << "tick " << i + 1;
  }
  vh->idle();
  EXPECT_EQ(received(vh.unit().link), (std::vector<int>{0x86, 0x1F, 0xE0, 0x00, 0x00}));
}

TEST(SimPeer, DroppedLineChangesCarrierOnceAndGoesQuiet) {
  VirtualHostScope vh;
  SimConfig config;
  config.drop_after_frames = 1;
  SimPeer tu(*vh, config);
  put(*vh, {0xD6});
  EXPECT_TRUE(vh->line_dcd_changed());
  // Asking uses up a change, so false here shows that the drop queued just one.
  EXPECT_FALSE(vh->line_dcd_changed());
  // The byte and the tick each reach deliver_due again; neither may bring a reply or another
  // change.
  put(*vh, {0xD6});
  vh->idle();
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  EXPECT_FALSE(vh->line_dcd_changed());
}

TEST(SimPeer, LeavesTheHostWithoutAPeerWhenDestroyed) {
  VirtualHostScope vh;
  { SimPeer tu(*vh); }
  // The peer is already gone here, so the byte is recorded on the wire but nothing answers it.
  put(*vh, {0xD6});
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  EXPECT_EQ(vh->wire, (std::vector<std::uint8_t>{0xD6}));
}

}  // namespace
}  // namespace tuflash::sim
