// The area command list as a writer run walks it (see area_walk.h).
#include "writer/area_walk.h"

#include "protocol/wire.h"
#include "settings/run_state.h"

namespace tuflash {

std::vector<WalkedEntry> walk_area_list(const RunState& rs) {
  std::vector<WalkedEntry> list;
  int code = 3;  // a writer run designates sector-size code 3 first
  for (int i = 0; i < kAreaEntries && rs.SCW_ADR[i].cw_scw != 0; ++i) {
    const tg_cw& e = rs.SCW_ADR[i];
    WalkedEntry entry{i + 1, e.cw_scw, e.cw_adr1, e.cw_adr2};
    // A sector-size entry takes effect from the next write entry on; writes already listed keep
    // the block size they were given.
    if (e.cw_scw == 1) code = e.cw_adr1;
    if (e.cw_scw == 3) {
      entry.block_size = block_size(code);
      const auto size = static_cast<std::uint32_t>(entry.block_size);
      const auto length = static_cast<std::uint32_t>(e.cw_adr2 - e.cw_adr1);
      entry.blocks = length / size;
      // The length is end minus start, without adding one. With 512-byte blocks, 0 to 0x3FF gives
      // 1023 / 512 = 1 and a remainder, so 2 blocks; 0 to 0x200 divides evenly and stays at 1.
      // Equal addresses give length 0, which still counts as one block.
      if (length % size != 0 || entry.blocks == 0) ++entry.blocks;
      entry.sent_end = static_cast<std::uint32_t>(e.cw_adr1) + entry.blocks * size;
    }
    list.push_back(entry);
  }
  return list;
}

const char* area_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "sector size";
    case 2:
      return "erase";
    default:
      return "write";
  }
}

}  // namespace tuflash
