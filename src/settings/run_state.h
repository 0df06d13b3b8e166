// The run state: every setting, file name, check sum and console value that the menu, the
// parameter file reader, the exchanges and the image builder share. One instance, `rs`,
// lives for the whole run; the operations take no arguments and work on it directly.
// Values that the tick thread or the receive thread touch (`DEF`, the tick counters, the
// ring positions) are atomics in serial/ instead.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tuflash {

// One step of a writer run.
struct tg_cw {
  std::uint8_t cw_scw = 0;   // 0 end of list, 1 sector size, 2 block erase, 3 block write
  std::int32_t cw_adr1 = 0;  // sector-size code, or start address
  std::int32_t cw_adr2 = 0;  // erase operand, or write end address
  std::int32_t cw_chk = 0;   // transfer sum of the entry's last block write
};

inline constexpr int kAreaEntries = 17;
inline constexpr int kHexFiles = 8;

using DosName = std::array<char, 13>;  // a DOS file name: 12 characters and the terminator
using DosPath = std::array<char, 66>;  // a path: 65 characters and the terminator

struct RunState {
  // Serial line settings (all four required by the parameter file).
  std::int32_t BAUDRATE = 0;   // bit/s
  std::int16_t PARITY = 0;     // 0 none, 1 odd, 3 even
  float STOPBIT = 0;           // 1.0, 1.5 or 2.0
  std::int16_t BITLENGTH = 0;  // data bits minus 5

  // Time settings, in ticks of 1229/1193182 s.
  std::int16_t TXTIME = 0;
  std::int32_t TXDELY = 0;
  std::int32_t ACKTIME = 0;
  std::int32_t ENDTIME = 0;
  std::int32_t SECTTIME = 0;
  std::int32_t CLRTIME = 0;
  std::int32_t CHKTIME = 0;

  // File names.
  DosName PARFILE{};
  DosPath EDITFILE{};
  DosPath FILENAME{};
  DosPath HEXDRV{};
  std::array<DosName, kHexFiles> HEXFILE{};

  // Check sums and the transfer position.
  std::uint32_t FULLCHKSUM = 0;
  std::int32_t FULLCHK = 0;
  std::uint32_t txa = 0;
  std::int32_t txaddr = 0;

  // HEX decoding state.
  std::int32_t lad = 0;
  std::int32_t pa = 0;

  // Console and run state.
  std::int16_t FILEREAD = 0;
  std::int16_t ERR = 0;
  std::int16_t creaf = 0;
  std::array<std::array<std::uint8_t, 10>, 10> count{};  // accepted lines per parameter code

  // Area command list.
  std::array<tg_cw, kAreaEntries> SCW_ADR{};
  std::uint8_t SCW_CNT = 0;
  std::uint8_t SCTFLG = 0;
  std::int8_t SECTOR = 0;
};

// The number of accepted lines of parameter code `code` (10 to 99).
inline std::uint8_t& code_count(RunState& rs, int code) { return rs.count[code / 10][code % 10]; }

// Start-up defaults, set by main after the start-up message, in this order. `DEF` (serial/)
// is set to 1 by start-up right after.
void set_defaults(RunState& rs);

// How an operation that reports through ERR ends: 0 for message 0, else -1 with the
// message code in ERR.
inline int outcome(RunState& rs, std::int16_t message) {
  if (message == 0) return 0;
  rs.ERR = message;
  return -1;
}

// A text field up to its terminator, never past its size.
template <std::size_t N>
std::string_view field_text(const std::array<char, N>& field) {
  return std::string_view(field.data(), strnlen(field.data(), N));
}

// An empty file name typed at a file-name prompt means the Write-Data file of the
// parameter file: FILENAME takes EDITFILE.
void filename_from_editfile(RunState& rs);

}  // namespace tuflash
