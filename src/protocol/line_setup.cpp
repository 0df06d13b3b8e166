// Opens and closes the line with the settings of the parameter file.
#include "protocol/line_setup.h"

#include "host/host.h"
#include "serial/serial.h"
#include "settings/run_state.h"

namespace tuflash {

std::uint8_t line_control_byte(std::int16_t bitlength, float stopbit, std::int16_t parity) {
  std::uint8_t word = static_cast<std::uint8_t>(bitlength) & 0x03;
  // The stop-bit value truncated toward zero is greater than 1 exactly from 2 on (1.5 gives
  // one stop bit); compared as a float so that no value can overflow the truncation.
  if (stopbit >= 2.0f) word |= 0x04;
  word |= static_cast<std::uint8_t>((parity & 3) << 3);
  return word;
}

int pc_v_rsinit(Unit& u) {
  u.link.m_word = line_control_byte(u.rs.BITLENGTH, u.rs.STOPBIT, u.rs.PARITY);
  serial_reset(u.link);
  pc_v_baudrate(u, static_cast<std::uint32_t>(u.rs.BAUDRATE));
  LineSettings settings;
  settings.speed_bps = u.link.divisor_latch == 0 ? 0 : baud_clk / u.link.divisor_latch;
  settings.m_word = u.link.m_word;
  u.link.host().line_open(settings);
  return 0;
}

void pc_v_baudrate(Unit& u, std::uint32_t bps) {
  if (bps == 0) bps = u.link.now_bps;
  if (bps == 0) return;
  u.link.now_bps = bps;
  u.link.divisor_latch = static_cast<std::uint16_t>(baud_clk / bps);
}

void pc_v_rsstop(Unit& u) { u.link.host().line_close(); }

}  // namespace tuflash
