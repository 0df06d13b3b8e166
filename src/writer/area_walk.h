// The area command list as a writer run walks it: each entry with the block size in force
// (code 3 from the opening designation, then whatever a sector-size entry designates) and,
// for a write entry, the whole blocks it sends. The pre-flight check and the progress line
// both read the list this way.
#pragma once

#include <cstdint>
#include <vector>

#include "settings/run_state.h"

namespace tuflash {

struct WalkedEntry {
  int index;           // 1 for the first entry
  std::uint8_t kind;   // 1 sector size, 2 erase, 3 write
  std::int32_t adr1;   // sector-size code, or start address
  std::int32_t adr2;   // erase operand, or write end address
  int block_size = 0;  // write: the block size in force
  std::uint32_t blocks = 0;
  std::uint32_t sent_end = 0;  // write: one past the last address sent
  std::uint64_t sent_bytes() const { return std::uint64_t{blocks} * block_size; }
};

// SCW_ADR up to its first empty entry.
std::vector<WalkedEntry> walk_area_list(const RunState& rs);

// "sector size", "erase" or "write".
const char* area_kind_name(std::uint8_t kind);

}  // namespace tuflash
