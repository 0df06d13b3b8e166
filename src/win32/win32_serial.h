// The serial port on Windows: the name an operator gives (COM3, com12, \\.\COM12), opening
// it for this process alone, the DCB that makes it a raw 8-bit line with the framing and
// speed of the parameter file, and the time-outs the receive thread reads with.
// Win32Host (win32/win32_host.h) owns the handle and the threads around it; this is the part
// without threads, kept apart so that the DCB building can be tested as a plain function
// (neither the speed 28800 nor parity shows through wine on a pseudo-terminal).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace tuflash {

// The default port, the PC's first serial port.
inline constexpr const char* kDefaultComPort = "COM1";

// The device path for a port name: "COM3" and "com3:" become "\\.\COM3", the form that
// works for every port number (COM10 and above exist only in that namespace). Any other name
// (already "\\.\COM12", or some other device) is used as given.
std::string com_device_path(std::string_view port);

// `dcb` (as read from the port, so that fields nobody names here stay as the driver has
// them) set up for a line with framing byte `settings.m_word` (bits 0-1 data bits - 5, bit
// 2 two stop bits, bits 3-4 parity: 0 none, 1 odd, 3 even, 2 none) at `settings.speed_bps`
// (0 keeps the speed found): binary, no flow control of any kind, DTR and RTS on, no byte
// dropped or replaced, parity and other line errors not checked.
void set_line_dcb(DCB& dcb, const LineSettings& settings);

// The port's time-outs: a read of one byte returns as soon as it has come, or empty after
// `read_wait_ms`, so the receive thread sees its stop request that often. A write of n
// bytes ends after their wire time at `speed_bps` (12 bits a byte at most) and
// kWriteSlackMs more, with what the line took by then: a far end that stops reading never
// holds a write for ever, and the rest goes in the next one.
inline constexpr DWORD kWriteSlackMs = 500;
COMMTIMEOUTS line_timeouts(DWORD read_wait_ms, std::uint32_t speed_bps);

// Whether a read, a write or a status call that failed with `err` means the port has gone
// (a USB adapter unplugged, a driver that stopped the device, the far end of a
// pseudo-terminal closed under wine) rather than a passing fault.
bool is_lost_port_error(DWORD err);

// A port's settings as they were found, put back when it is closed, so that the next
// program finds the port as it was.
struct ComSettings {
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  bool have_dcb = false;
  bool have_timeouts = false;
};
ComSettings read_com_settings(HANDLE port);
// Puts `found` back on `port`, once the bytes it still has to send are out (or after a
// bound fitted to the line's speed, at most 2 s; the rest is dropped, so that nothing
// leaves at the speed put back).
void put_back_com_settings(HANDLE port, const ComSettings& found);

// What Windows says for `err` (FormatMessage), without the trailing line end.
std::string windows_reason(DWORD err);

// The message for standard error when `port` could not be opened with error `err`: it names
// the port and says what went wrong (not found, busy, access denied), then Windows' reason.
std::string com_open_error(const std::string& port, DWORD err);

// Claims `port` for this process among the tuflash programs of this session: a named mutex
// held for as long as the port is used. Windows' own drivers give a port to one program at
// a time anyway, but some drivers (and wine) let a second one open it too. The handle, or
// nullptr with a "device busy" message for standard error in `*error`.
HANDLE claim_com_port(const std::string& port, std::string* error);

// Opens `port` for overlapped reads and writes, for this process alone, and checks that it
// is a serial port. INVALID_HANDLE_VALUE with a message for standard error in `*error`.
HANDLE open_com_port(const std::string& port, std::string* error);

}  // namespace tuflash
