// The time-outs that the start-up defaults give, one row per exchange, each against a T/U
// that never answers: 600000 ticks, and the exchange's own message at tick 600001.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

struct DefaultTimeout {
  const char* name;
  std::function<void(RunState&)> arrange;  // what the exchange needs besides the defaults
  int (*exchange)(Unit&);
  std::int16_t message;
};

TEST(DefaultTimeout, EveryExchangeWaitsOutItsDefaultAndGivesItsMessage) {
  const DefaultTimeout cases[] = {
      {"block erase, CLRTIME",
       [](RunState& rs) {
         rs.SCW_ADR[0] = tg_cw{2, 0x1F0000, 0x0010, 0};
       },
       clrreq, 33},
      {"block write, ENDTIME",
       [](RunState& rs) {
         ScratchDir::write("CHAR", std::string(0x1000, '\x5A'));
         rs.SCW_ADR[0] = tg_cw{3, 0, 0x1FF, 0};
         rs.SECTOR = 3;
       },
       sndb, 19},
      {"Full Check-Sum request, CHKTIME", [](RunState&) {}, chkreq, 35},
  };
  for (const DefaultTimeout& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    VirtualHostScope vh;
    set_defaults(vh.unit().rs);  // FILENAME a:\CHAR, every time-out 600000
    vh.unit().rs.SCW_CNT = 0;
    c.arrange(vh.unit().rs);
    EXPECT_EQ(c.exchange(vh.unit()), -1);
    EXPECT_EQ(vh.unit().rs.ERR, c.message);
    EXPECT_EQ(vh->now, 600001u);
  }
}

}  // namespace
}  // namespace tuflash
