// The transfer sum of a block write, apart from the exchange (sndb, protocol/exchanges.h).
// DOS-era names: see docs/glossary.md.
#pragma once

#include <cstdint>

#include "protocol/unit.h"

namespace tuflash {

// Adds `a` to txa and writes txa into bytes 1 to 4 of the transfer-sum frame `txb`.
void chksum(Unit& u, std::uint8_t a, std::uint8_t* txb);

}  // namespace tuflash
