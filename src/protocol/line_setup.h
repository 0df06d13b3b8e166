// The line's set-up from the run state: the framing byte and the divisor that the UART
// would get from BAUDRATE, STOPBIT, PARITY and BITLENGTH, handed to the host's line_open.
// Called by main once, after the parameter file has been read, and at shut-down.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <cstdint>

#include "protocol/unit.h"

namespace tuflash {

inline constexpr std::uint32_t baud_clk = 115200;

// Opens the unit's line (its Link keeps the speed, the divisor latch and the framing byte
// built here) from BAUDRATE, STOPBIT, PARITY and BITLENGTH; always returns 0.
int pc_v_rsinit(Unit& u);
// Programs the divisor for `bps` (0: the last speed programmed; nothing when there is none).
void pc_v_baudrate(Unit& u, std::uint32_t bps);
// Closes the line.
void pc_v_rsstop(Unit& u);

// The framing byte for these settings: bits 0-1 data bits - 5, bit 2 for two stop bits
// (1.5 counts as 1), bits 3-4 parity (0 none, 1 odd, 3 even).
std::uint8_t line_control_byte(std::int16_t bitlength, float stopbit, std::int16_t parity);

}  // namespace tuflash
