// The message codes: one number per entry of the message catalogue, the number that `crt`
// shows and that a failed operation leaves in ERR. The texts are in the catalogue
// (say/messages.cpp), keyed by these names, which say what each message tells; the
// reports and the --run events carry the numbers, so a code never changes its value.
// 40, 41 and 43 have no entry.
#pragma once

#include <cstdint>

namespace tuflash {

// Of ERR's own type rather than an enum: a code goes into ERR, is handed on as a number,
// and stands beside ERR in `ok ? kFlashWritten : rs.ERR`.
using MessageCode = std::int16_t;

inline constexpr MessageCode kStartMenuScreen = 1;  // the start menu
inline constexpr MessageCode kWritingFlash = 2;
inline constexpr MessageCode kFlashWritten = 3;
inline constexpr MessageCode kSourceFileNotFound = 4;  // a HEX file is missing
inline constexpr MessageCode kMakingWriteDataError = 5;
inline constexpr MessageCode kWriteDataNotFound = 6;
inline constexpr MessageCode kTransferStartError = 7;
// 8 to 12, 15, 22, 25, 29 to 31 and 47: what the T/U's error codes mean (protocol/wire.h).
inline constexpr MessageCode kRomWritingError = 8;
inline constexpr MessageCode kRomErasingError = 9;
inline constexpr MessageCode kProhibitedTerritory = 10;
inline constexpr MessageCode kChecksumError = 11;
inline constexpr MessageCode kCannotWriteRom = 12;
inline constexpr MessageCode kTransferError = 13;     // Write-Data not read
inline constexpr MessageCode kTransferEndError = 14;  // Write-Data not closed
inline constexpr MessageCode kTuReceiveError = 15;
inline constexpr MessageCode kParameterFileNotFound = 16;
inline constexpr MessageCode kWrongParameterDescription = 17;   // a line refused
inline constexpr MessageCode kWriteModeAckNotReceived = 18;     // no 0x81
inline constexpr MessageCode kWriteCompletionNotReceived = 19;  // no 0x82
inline constexpr MessageCode kReceiveError = 20;                // a reply byte not understood
inline constexpr MessageCode kSendingWriteModeRequest = 21;
inline constexpr MessageCode kVerifyError = 22;
inline constexpr MessageCode kParameterFileDataWrong = 23;  // a code missing or repeated
inline constexpr MessageCode kEditingData = 24;             // building the Write-Data
inline constexpr MessageCode kTuSectorError = 25;
inline constexpr MessageCode kCalculatingFullCheckSum = 26;
inline constexpr MessageCode kFullCheckSumCalculated = 27;
inline constexpr MessageCode kSectorSizeError = 28;  // another code echoed
inline constexpr MessageCode kWsmBusy = 29;
inline constexpr MessageCode kVppLow = 30;
inline constexpr MessageCode kByteProgramError = 31;
inline constexpr MessageCode kSectorSizeAckNotReceived = 32;    // no 0x84
inline constexpr MessageCode kEraseCompletionNotReceived = 33;  // no 0x85
inline constexpr MessageCode kCheckSumFileNotSaved = 34;
inline constexpr MessageCode kFullCheckSumNotReceived = 35;  // no 0x86
inline constexpr MessageCode kStartDiscontinued = 36;        // ESC in the parameter file
inline constexpr MessageCode kWriteModeRequestDiscontinued = 37;
inline constexpr MessageCode kWritingDiscontinued = 38;  // ESC in the writer's exchanges
inline constexpr MessageCode kCheckSumDiscontinued = 39;
inline constexpr MessageCode kNoEraseWriteDescription = 42;
inline constexpr MessageCode kStartingProgram = 44;
inline constexpr MessageCode kWriteDataMade = 45;
inline constexpr MessageCode kMakingWriteDataDiscontinued = 46;
inline constexpr MessageCode kBlockErasureError = 47;  // the T/U's erase error code 11
inline constexpr MessageCode kGangWriting = 48;
inline constexpr MessageCode kMakeWriteDataPrompt = 49;  // the builder's file-name prompt
inline constexpr MessageCode kWriteFlashPrompt = 50;     // the writer's file-name prompt
inline constexpr MessageCode kRequestingFullCheckSumComparison = 51;
inline constexpr MessageCode kFullCheckSumCompared = 52;
inline constexpr MessageCode kFullCheckSumNotDescribed = 53;  // no code 72 in the file
inline constexpr MessageCode kCompareDiscontinued = 54;
inline constexpr MessageCode kFileNameInputDiscontinued = 55;       // ESC at message 49's input
inline constexpr MessageCode kWriteFileNameInputDiscontinued = 56;  // ESC at message 50's input

}  // namespace tuflash
