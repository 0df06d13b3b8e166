// The serial port's names, its DCB for each line setting, and the errors of opening it.
#include "win32/win32_serial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/line_setup.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// Tests the helpers around a COM port: naming, line settings, time-outs, error sorting, opening
// and claiming. Most checks run tables of inputs against returned values or a filled-in DCB. The
// line settings go through pc_v_rsinit on a virtual host first, so that test covers the whole path
// from parameter fields to DCB. The last two tests reach Windows itself through open_com_port and
// claim_com_port.
TEST(ComPort, NamesBecomeDevicePaths) {
  const struct {
    const char* given;
    const char* path;
  } cases[] = {
      {"COM1", "\\\\.\\COM1"},  {"com3", "\\\\.\\COM3"},          {"COM12", "\\\\.\\COM12"},
      {"COM4:", "\\\\.\\COM4"}, {"\\\\.\\COM12", "\\\\.\\COM12"}, {"COM0", "COM0"},
      {"COMX", "COMX"},         {"COM1234", "COM1234"},           {"NUL", "NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(com_device_path(c.given), c.path);
  }
}

// What the parameter file's line settings ask of the port, through the line's own set-up
// (divisor and framing byte), since neither the speed 28800 nor parity shows through wine
// on a pseudo-terminal.
TEST(ComPort, LineSettingsGiveTheirDcb) {
  const struct {
    std::int32_t baudrate;
    std::int16_t bitlength;  // data bits - 5
    std::int16_t parity;
    float stopbit;
    // The speed follows from the UART's whole-number divisor, not straight from the setting:
    // 115200 / 51200 = 2.25 is cut to 2, and 115200 / 2 = 57600.
    DWORD baud;
    BYTE bits;
    BYTE dcb_parity;
    BYTE stop;
  } cases[] = {
      {9600, 3, 0, 1, 9600, 8, NOPARITY, ONESTOPBIT},
      {115200, 3, 3, 2, 115200, 8, EVENPARITY, TWOSTOPBITS},
      {25600, 3, 1, 1, 28800, 8, ODDPARITY, ONESTOPBIT},    // the UART's divisor 4
      {51200, 2, 0, 1.5f, 57600, 7, NOPARITY, ONESTOPBIT},  // 1.5 counts as 1
      {1200, 1, 3, 1, 1200, 6, EVENPARITY, ONESTOPBIT},
      {75, 0, 0, 2, 75, 5, NOPARITY, ONE5STOPBITS},  // the UART's 2 stop bits at 5 data bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baudrate << " bit length " << c.bitlength << " parity "
                                    << c.parity << " stop " << c.stopbit);
    VirtualHostScope vh;
    vh.unit().rs.BAUDRATE = c.baudrate;
    vh.unit().rs.BITLENGTH = c.bitlength;
    vh.unit().rs.PARITY = c.parity;
    vh.unit().rs.STOPBIT = c.stopbit;
    ASSERT_EQ(pc_v_rsinit(vh.unit()), 0);
    DCB dcb{};
    // Start from values the call must replace: 4800 is in no row, so a field left alone shows up
    // below.
    dcb.BaudRate = 4800;
    dcb.fOutxCtsFlow = TRUE;  // as a driver might have it
    dcb.fOutX = TRUE;
    dcb.fNull = TRUE;
    dcb.fAbortOnError = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.XonChar = 0x11;
    set_line_dcb(dcb, vh->opened);
    EXPECT_EQ(dcb.DCBlength, sizeof dcb);
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.ByteSize, c.bits);
    EXPECT_EQ(dcb.Parity, c.dcb_parity);
    EXPECT_EQ(dcb.StopBits, c.stop);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fParity) << "a byte with a parity error is taken like any other";
    EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fOutX || dcb.fInX) << "0x11 and 0x13 are data";
    EXPECT_FALSE(dcb.fNull || dcb.fErrorChar || dcb.fAbortOnError);
    // DTR and RTS are to stay on steadily, so the handshake modes set above must go.
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(dcb.XonChar, 0x11) << "fields nobody names stay as found";
  }
  DCB dcb{};
  dcb.BaudRate = 4800;
  // In 0x13 bit 3, parity enable, is clear, so the bit set above it decides nothing.
  set_line_dcb(dcb, LineSettings{0, 0x13});
  EXPECT_EQ(dcb.BaudRate, 4800u) << "speed 0 keeps the speed found";
  EXPECT_EQ(dcb.Parity, NOPARITY) << "the stick bit without parity enable sends none";
}

TEST(ComPort, ReadsReturnAtTheirByteWritesAfterTheirWireTime) {
  // The values fit 12 bits a byte, rounded up to whole milliseconds: 12000 / 9600 = 1.25 gives 2,
  // and 12000 / 300 gives 40. Speed 0 gets 240, as 50 bit/s would.
  const struct {
    std::uint32_t bps;
    DWORD ms_per_byte;
  } cases[] = {{115200, 1}, {9600, 2}, {300, 40}, {0, 240}};
  for (const auto& c : cases) {
    const COMMTIMEOUTS t = line_timeouts(100, c.bps);
    // With interval and multiplier 0, the constant is the whole read deadline, however many bytes
    // are asked for.
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 100u);
    // Never 0 (no time-out at all): a far end that stops reading ends the write.
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.ms_per_byte) << c.bps;
    EXPECT_EQ(t.WriteTotalTimeoutConstant, kWriteSlackMs);
  }
}

TEST(ComPort, ErrorsOfAPortThatWentAwayAreToldFromPassingOnes) {
  for (DWORD err : {ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED,
                    ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_READY}) {
    EXPECT_TRUE(is_lost_port_error(err)) << err;
  }
  // Time-outs and pending operations leave the port usable, so they must not count as its loss.
  // The casts give the braced list one element type.
  for (DWORD err : {static_cast<DWORD>(ERROR_SUCCESS), static_cast<DWORD>(ERROR_IO_PENDING),
                    static_cast<DWORD>(WAIT_TIMEOUT), static_cast<DWORD>(ERROR_TIMEOUT),
                    static_cast<DWORD>(ERROR_SEM_TIMEOUT)}) {
    EXPECT_FALSE(is_lost_port_error(err)) << err;
  }
}

TEST(ComPort, OpenErrorsNameThePortWhatWentWrongAndWhy) {
  const struct {
    DWORD err;
    const char* what;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "COM7: not found"},
      {ERROR_SHARING_VIOLATION, "COM7: device busy"},
      {ERROR_ACCESS_DENIED, "COM7: access denied"},
  };
  for (const auto& c : cases) {
    const std::string text = com_open_error("COM7", c.err);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(std::string("tuflash: ") + c.what, 0), 0u) << text;
    EXPECT_NE(text.find(windows_reason(c.err)), std::string::npos) << text;
    // An empty reason would be found in any text, so the check before this one needs it non-empty.
    EXPECT_FALSE(windows_reason(c.err).empty());
  }
  std::string error;
  EXPECT_EQ(open_com_port("COM231", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error.rfind("tuflash: COM231: not found", 0), 0u) << error;
  // NUL exists on Windows, so its refusal must say something other than "not found".
  EXPECT_EQ(open_com_port("NUL", &error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error.rfind("tuflash: NUL: not a serial port", 0), 0u) << error;
}

TEST(ComPort, OneClaimPerPortWhateverItsSpelling) {
  std::string error;
  HANDLE first = claim_com_port("COM7", &error);
  ASSERT_NE(first, nullptr) << error;
  // The first claim is still held here; the message quotes the name as this caller spelled it.
  EXPECT_EQ(claim_com_port("\\\\.\\com7", &error), nullptr);
  EXPECT_EQ(error.rfind("tuflash: \\\\.\\com7: device busy", 0), 0u) << error;
  HANDLE other = claim_com_port("COM8", &error);
  EXPECT_NE(other, nullptr) << error;
  CloseHandle(other);
  CloseHandle(first);
  HANDLE again = claim_com_port("COM7", &error);
  EXPECT_NE(again, nullptr) << "a claim ends with its handle";
  CloseHandle(again);
}

}  // namespace
}  // namespace tuflash
