// Opens and closes the line with the settings of the parameter file.
#include "protocol/line_setup.h"

#include "host/host.h"
#include "serial/serial.h"
#include "settings/run_state.h"

namespace tuflash {

std::uint32_t now_bps = 0;
std::uint16_t divisor_latch = 0;
std::uint8_t m_word = 0;

std::uint8_t line_control_byte(std::int16_t bitlength, float stopbit, std::int16_t parity) {
  std::uint8_t word = static_cast<std::uint8_t>(bitlength) & 0x03;
  // The stop-bit value truncated toward zero is greater than 1 exactly from 2 on (1.5 gives
  // one stop bit); compared as a float so that no value can overflow the truncation.
  if (stopbit >= 2.0f) word |= 0x04;
  word |= static_cast<std::uint8_t>((parity & 3) << 3);
  return word;
}

int pc_v_rsinit() {
  m_word = line_control_byte(rs.BITLENGTH, rs.STOPBIT, rs.PARITY);
  serial_reset();
  pc_v_baudrate(static_cast<std::uint32_t>(rs.BAUDRATE));
  LineSettings settings;
  settings.speed_bps = divisor_latch == 0 ? 0 : baud_clk / divisor_latch;
  settings.m_word = m_word;
  host().line_open(settings);
  return 0;
}

void pc_v_baudrate(std::uint32_t bps) {
  if (bps == 0) bps = now_bps;
  if (bps == 0) return;
  now_bps = bps;
  divisor_latch = static_cast<std::uint16_t>(baud_clk / bps);
}

void pc_v_rsstop() { host().line_close(); }

}  // namespace tuflash
