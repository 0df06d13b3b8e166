// The exchanges one after another against the simulated T/U, as a Flash Memory Writer run
// drives them: what the T/U ends up holding is what the Write-Data file says.
#include <gtest/gtest.h>

#include <string>

#include "host/scratch_dir.h"
#include "host/virtual_host.h"
#include "protocol/exchanges.h"
#include "settings/run_state.h"
#include "sim/sim_peer.h"

namespace tuflash {
namespace {

TEST(ExchangesWithTheSimulatedUnit, WriteRunLeavesTheImageInFlash) {
  ScratchDir dir;
  VirtualHostScope vh;
  set_defaults();
  std::string image(0x4000, '\0');
  for (std::size_t a = 0; a < image.size(); ++a) image[a] = static_cast<char>(a * 13 + (a >> 9));
  ScratchDir::write("CHAR", image);
  sim::SimPeer tu(*vh);

  rs.SCW_ADR[0] = tg_cw{1, 5, 0, 0};            // 2048-byte blocks
  rs.SCW_ADR[1] = tg_cw{2, 0x1000, 1, 0};       // one 4096-byte erase unit
  rs.SCW_ADR[2] = tg_cw{3, 0x1000, 0x2800, 0};  // three blocks of 2048 bytes

  EXPECT_EQ(demand(), 0);
  rs.SCTFLG = 1;
  ASSERT_EQ(sectreq(), 0);
  rs.SCTFLG = 0;
  for (rs.SCW_CNT = 0; rs.SCW_CNT < 3; ++rs.SCW_CNT) {
    const int result = rs.SCW_ADR[rs.SCW_CNT].cw_scw == 1   ? sectreq()
                       : rs.SCW_ADR[rs.SCW_CNT].cw_scw == 2 ? clrreq()
                                                            : sndb();
    ASSERT_EQ(result, 0) << "entry " << int(rs.SCW_CNT) << " message " << rs.ERR;
  }
  rs.FULLCHK = 0;
  ASSERT_EQ(chkreq(), 0);

  EXPECT_EQ(rs.txaddr, 0x2800);
  std::uint32_t area_sum = 0;
  for (std::uint32_t a = 0x1000; a < 0x2800; ++a) {
    ASSERT_EQ(tu.flash().at(a), static_cast<std::uint8_t>(image[a])) << std::hex << a;
    area_sum += static_cast<std::uint8_t>(image[a]);
  }
  EXPECT_EQ(static_cast<std::uint32_t>(rs.SCW_ADR[2].cw_chk), area_sum);
  EXPECT_EQ(static_cast<std::uint32_t>(rs.FULLCHK), tu.flash().full_sum());
}

TEST(ExchangesWithTheSimulatedUnit, SumMismatchIsACheckSumError) {
  ScratchDir dir;
  VirtualHostScope vh;
  set_defaults();
  ScratchDir::write("CHAR", std::string(0x1000, '\x11'));
  sim::SimConfig config;
  config.faults.push_back({0x84, 1, {0x83, 0x03}});
  sim::SimPeer tu(*vh, config);
  rs.SCW_ADR[0] = tg_cw{3, 0, 0x3FF, 0};
  EXPECT_EQ(sndb(), -1);
  EXPECT_EQ(rs.ERR, 11);
  EXPECT_EQ(rs.txaddr, 0x400);
}

}  // namespace
}  // namespace tuflash
