// Opening the serial port and building its DCB.
#include "win32/win32_serial.h"

#include <algorithm>
#include <cctype>

namespace tuflash {

namespace {

// "COM" and a number of 1 to 3 digits, any case, perhaps with the DOS colon.
bool is_com_name(std::string_view port) {
  if (!port.empty() && port.back() == ':') port.remove_suffix(1);
  if (port.size() < 4 || port.size() > 6) return false;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) return false;
  }
  for (std::size_t i = 3; i < port.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
  }
  return port[3] != '0';
}

std::string device_error(const std::string& port, const std::string& what, DWORD err) {
  return "tuflash: " + port + ": " + what + " (" + windows_reason(err) + ")";
}

}  // namespace

std::string com_device_path(std::string_view port) {
  if (!is_com_name(port)) return std::string(port);
  std::string path = "\\\\.\\COM";
  for (std::size_t i = 3; i < port.size() && port[i] != ':'; ++i) path += port[i];
  return path;
}

void set_line_dcb(DCB& dcb, const LineSettings& settings) {
  dcb.DCBlength = sizeof dcb;
  if (settings.speed_bps != 0) dcb.BaudRate = settings.speed_bps;

  // Every byte as it came and as it is sent: binary, no XON/XOFF (0x11 and 0x13 are data
  // bytes of a block), no byte replaced on an error, NUL bytes kept, and a line error does
  // not stop reads and writes until someone clears it.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fTXContinueOnXoff = TRUE;

  // Modem lines: DTR and RTS on for the whole run, none of the inputs holds the data back
  // (a three-wire cable has no CTS, DSR or carrier).
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;

  dcb.ByteSize = static_cast<BYTE>(5 + (settings.m_word & 0x03));
  // The UART's stop-bit bit gives 1.5 stop bits with 5 data bits and 2 with more.
  if ((settings.m_word & 0x04) == 0) {
    dcb.StopBits = ONESTOPBIT;
  } else {
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  }
  switch ((settings.m_word >> 3) & 0x03) {
    case 1:
      dcb.Parity = ODDPARITY;
      break;
    case 3:
      dcb.Parity = EVENPARITY;
      break;
    default:  // 0 none; 2 is the stick bit without parity enable, which sends no parity
      dcb.Parity = NOPARITY;
      break;
  }
}

COMMTIMEOUTS line_timeouts(DWORD read_wait_ms, std::uint32_t speed_bps) {
  COMMTIMEOUTS t{};
  // No interval time-out and no multiplier: a read of n bytes returns once n have come or
  // `read_wait_ms` has passed. ("Return at the first byte", MAXDWORD/MAXDWORD/n, would suit
  // a read of many bytes better, but wine waits its whole time there.)
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = read_wait_ms;
  // Whole milliseconds a byte, rounded up: a write that the line takes never times out.
  const std::uint32_t bps = speed_bps >= 50 ? speed_bps : 50;
  t.WriteTotalTimeoutMultiplier = (12 * 1000 + bps - 1) / bps;
  t.WriteTotalTimeoutConstant = kWriteSlackMs;
  return t;
}

bool is_lost_port_error(DWORD err) {
  switch (err) {
    case ERROR_BAD_COMMAND:           // the driver no longer knows the request
    case ERROR_ACCESS_DENIED:         // the device object is being removed
    case ERROR_OPERATION_ABORTED:     // the driver cancelled what was under way
    case ERROR_DEVICE_NOT_CONNECTED:  // unplugged
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:     // a device that stopped working
    case ERROR_NOT_READY:       // wine: the far end of its pseudo-terminal has closed (EIO)
    case ERROR_INVALID_HANDLE:  // the handle is no longer the device's
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
      return true;
    default:
      return false;
  }
}

ComSettings read_com_settings(HANDLE port) {
  ComSettings found;
  found.dcb.DCBlength = sizeof found.dcb;
  found.have_dcb = GetCommState(port, &found.dcb) != 0;
  found.have_timeouts = GetCommTimeouts(port, &found.timeouts) != 0;
  return found;
}

void put_back_com_settings(HANDLE port, const ComSettings& found) {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(port, &errors, &status) && status.cbOutQue > 0) {
    // 12 bits a byte at most, and 100 ms more for the driver.
    DCB now{};
    now.DCBlength = sizeof now;
    const ULONGLONG bps = GetCommState(port, &now) && now.BaudRate >= 50 ? now.BaudRate : 50;
    const ULONGLONG wait_ms = std::min<ULONGLONG>(status.cbOutQue * 12ULL * 1000 / bps + 100, 2000);
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    while (status.cbOutQue > 0 && GetTickCount64() < deadline) {
      Sleep(5);
      if (!ClearCommError(port, &errors, &status)) break;
    }
    PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
  }
  if (found.have_dcb) {
    DCB dcb = found.dcb;
    SetCommState(port, &dcb);
  }
  if (found.have_timeouts) {
    COMMTIMEOUTS timeouts = found.timeouts;
    SetCommTimeouts(port, &timeouts);
  }
}

std::string windows_reason(DWORD err) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n > 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "Windows error " + std::to_string(err);
  return reason;
}

std::string com_open_error(const std::string& port, DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return device_error(port, "not found (no serial port of that name)", err);
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return device_error(port, "device busy (another program is using it)", err);
    case ERROR_ACCESS_DENIED:
      // Windows answers this for a port that another program holds open, too.
      return device_error(port, "access denied (another program may be using it)", err);
    default:
      return "tuflash: " + port + ": " + windows_reason(err);
  }
}

HANDLE claim_com_port(const std::string& port, std::string* error) {
  // One name per device, whatever spelling of it was given; a backslash may not stand in
  // an object's name.
  std::string name = "Local\\tuflash port ";
  for (char c : com_device_path(port)) {
    name += c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  HANDLE claim = CreateMutexA(nullptr, FALSE, name.c_str());
  if (claim == nullptr) {
    *error = "tuflash: " + port + ": " + windows_reason(GetLastError());
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(claim);
    *error = device_error(port, "device busy (another program is using it)", ERROR_BUSY);
    return nullptr;
  }
  return claim;
}

HANDLE open_com_port(const std::string& port, std::string* error) {
  const std::string path = com_device_path(port);
  // No sharing: a second tuflash on the same port is refused.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = com_open_error(port, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    *error = device_error(port, "not a serial port", GetLastError());
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace tuflash
