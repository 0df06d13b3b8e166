// The simulated T/U on the virtual line: replies reach the receive ring at the virtual tick
// they are due, and a dropped line shows as a carrier-detect change.
#include "testing/sim_peer.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/unit.h"
#include "serial/serial.h"

namespace tuflash::sim {
namespace {

std::vector<int> received() {
  std::vector<int> bytes;
  while (rxcheck(current_unit().link) != 0) bytes.push_back(rxreceive(current_unit().link));
  return bytes;
}

void put(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) host().line_put(b);
}

TEST(SimPeer, ReplyIsWaitingRightAfterTheLastByte) {
  VirtualHostScope vh;
  SimPeer tu(*vh);
  put({0x82});
  EXPECT_EQ(rxcheck(current_unit().link), 0);
  put({0x05});
  EXPECT_EQ(received(), (std::vector<int>{0x84, 0x05}));
  EXPECT_EQ(tu.frames().size(), 1u);
  EXPECT_EQ(tu.responder().block_size(), 2048u);
}

TEST(SimPeer, DelayedReplyArrivesAfterItsVirtualTicks) {
  VirtualHostScope vh;
  SimConfig config;
  config.reply_delay_ticks = 3;
  SimPeer tu(*vh, config);
  put({0x86});
  for (int i = 0; i < 2; ++i) {
    host().idle();
    EXPECT_EQ(rxcheck(current_unit().link), 0) << "tick " << i + 1;
  }
  host().idle();
  EXPECT_EQ(received(), (std::vector<int>{0x86, 0x1F, 0xE0, 0x00, 0x00}));
}

TEST(SimPeer, DroppedLineChangesCarrierOnceAndGoesQuiet) {
  VirtualHostScope vh;
  SimConfig config;
  config.drop_after_frames = 1;
  SimPeer tu(*vh, config);
  put({0xD6});
  EXPECT_TRUE(host().line_dcd_changed());
  EXPECT_FALSE(host().line_dcd_changed());
  put({0xD6});
  host().idle();
  EXPECT_EQ(rxcheck(current_unit().link), 0);
  EXPECT_FALSE(host().line_dcd_changed());
}

TEST(SimPeer, LeavesTheHostWithoutAPeerWhenDestroyed) {
  VirtualHostScope vh;
  { SimPeer tu(*vh); }
  put({0xD6});
  EXPECT_EQ(rxcheck(current_unit().link), 0);
  EXPECT_EQ(vh->wire, (std::vector<std::uint8_t>{0xD6}));
}

}  // namespace
}  // namespace tuflash::sim
