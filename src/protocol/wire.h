// The bytes that cross the line between the PC and the T/U: command and reply bytes, the
// big-endian field layouts of the frames, and the two tables that turn a T/U error code into
// a message code. The PC and the T/U use 0x82 to 0x86 with different meanings, so the two
// directions are kept apart as two vocabularies.
#pragma once

#include <array>
#include <cstdint>

#include "settings/message_code.h"

namespace tuflash {

// --- PC to T/U -------------------------------------------------------------------------
inline constexpr std::uint8_t kWriteModeRequest = 0xD6;         // put the T/U into write mode
inline constexpr std::uint8_t kPlainModeRequest = 0xD9;         // start-menu item 1, no ACK
inline constexpr std::uint8_t kSectorSizeCommand = 0x82;        // + sector-size code
inline constexpr std::uint8_t kDataBlockCommand = 0x83;         // + 3-byte address + one block
inline constexpr std::uint8_t kTransferSumCommand = 0x84;       // + 4-byte sum of the area
inline constexpr std::uint8_t kBlockEraseCommand = 0x85;        // + 3-byte address + 2-byte operand
inline constexpr std::uint8_t kFullCheckSumCommand = 0x86;      // no operand
inline constexpr std::uint8_t kFullCheckCompareCommand = 0x89;  // + 4-byte expected sum

// --- T/U to PC -------------------------------------------------------------------------
inline constexpr std::uint8_t kWriteModeAck = 0x81;       // the T/U is in write mode
inline constexpr std::uint8_t kWriteCompletion = 0x82;    // the area is written
inline constexpr std::uint8_t kWriteErrorReply = 0x83;    // + T/U error code
inline constexpr std::uint8_t kSectorSizeAck = 0x84;      // + the code, echoed
inline constexpr std::uint8_t kEraseCompletion = 0x85;    // the block is erased
inline constexpr std::uint8_t kFullCheckSumReply = 0x86;  // + 4-byte sum
inline constexpr std::uint8_t kEraseErrorReply = 0x88;    // + T/U error code

// --- field layouts (most significant byte first) ----------------------------------------
// A flash address: bits 23..16, 15..8, 7..0.
inline constexpr void put_address(std::uint8_t* out, std::uint32_t address) {
  out[0] = static_cast<std::uint8_t>(address >> 16);
  out[1] = static_cast<std::uint8_t>(address >> 8);
  out[2] = static_cast<std::uint8_t>(address);
}
// A 16-bit operand: bits 15..8, 7..0.
inline constexpr void put_operand(std::uint8_t* out, std::uint32_t operand) {
  out[0] = static_cast<std::uint8_t>(operand >> 8);
  out[1] = static_cast<std::uint8_t>(operand);
}
// A 32-bit sum: bits 31..24 down to 7..0.
inline constexpr void put_sum(std::uint8_t* out, std::uint32_t sum) {
  out[0] = static_cast<std::uint8_t>(sum >> 24);
  out[1] = static_cast<std::uint8_t>(sum >> 16);
  out[2] = static_cast<std::uint8_t>(sum >> 8);
  out[3] = static_cast<std::uint8_t>(sum);
}

// Block size of a data block frame for a sector-size code: 128 << (code - 1), 1 to 7.
inline constexpr int kLargestSectorCode = 7;
inline constexpr std::int32_t kLargestBlock = 8192;
inline constexpr std::int32_t block_size(int code) { return std::int32_t{128} << (code - 1); }

// --- T/U error codes -------------------------------------------------------------------
// What an error code after 0x83 (write) or 0x88 (erase) becomes: the message code, and
// whether the rest of the reply is thrown away because the code was not understood.
struct ErrorMapping {
  std::int16_t message;
  bool flush;
};

inline constexpr ErrorMapping kUnknownErrorCode{kReceiveError, true};

// Indexed by the T/U error code; codes past the end of a table are unknown.
using ErrorTable = std::array<ErrorMapping, 12>;

inline constexpr ErrorTable kWriteErrors{{
    kUnknownErrorCode,              // 0
    {kRomWritingError, false},      // 1 ROM writing
    {kRomErasingError, false},      // 2 ROM erasing
    {kChecksumError, false},        // 3 check-sum error (3 and 4 keep the T/U's order)
    {kProhibitedTerritory, false},  // 4 prohibited territory
    {kCannotWriteRom, false},       // 5 cannot write ROM
    {kTuReceiveError, false},       // 6 receive data error at the T/U
    {kVerifyError, false},          // 7 verify error
    {kTuSectorError, false},        // 8 sector error
    {kWsmBusy, false},              // 9 WSM busy
    {kVppLow, false},               // 10 Vpp low
    {kByteProgramError, false},     // 11 byte program error
}};

inline constexpr ErrorTable kEraseErrors{{
    kUnknownErrorCode,  // 0
    kUnknownErrorCode,  // 1 to 5, 7 and 8 mean something only after a write
    kUnknownErrorCode,
    kUnknownErrorCode,
    kUnknownErrorCode,
    kUnknownErrorCode,
    {kTuReceiveError, false},  // 6 receive data error at the T/U
    kUnknownErrorCode,
    kUnknownErrorCode,
    {kWsmBusy, false},            // 9 WSM busy
    {kVppLow, false},             // 10 Vpp low
    {kBlockErasureError, false},  // 11 block erasure error
}};

inline constexpr ErrorMapping map_error(const ErrorTable& table, std::uint8_t code) {
  return code < table.size() ? table[code] : kUnknownErrorCode;
}

}  // namespace tuflash
