// What both platforms' lists of serial devices share: the --list-ports table, the text
// of a device made safe to show, the order of device names, and the --port values that
// choose a device by its identity.
#include "app/serial_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/port_options.h"

namespace tuflash {
namespace {

// Checks the table, text, ordering and port-choosing functions on values built by hand, so the
// results do not depend on what is plugged in. ftdi() gives a fully known adapter and plain() a
// device with little more than a name; the tests pass lists of these straight to the function
// under test. Expected tables and several errors are compared as whole text, so changing a value
// in ftdi() also moves column widths and messages expected further down.
SerialPort ftdi() {
  SerialPort port;
  port.device = "/dev/ttyUSB0";
  port.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQ-if00-port0"};
  port.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"};
  port.vendor_product = "0403:6001";
  port.serial = "A10K3ZQ";
  port.manufacturer = "FTDI";
  port.product = "FT232R USB UART";
  port.in_use = true;
  port.in_use_known = true;
  return port;
}

// in_use keeps its default here. The table shows it as "no" when in_use_known is true and as "?"
// when it is false.
SerialPort plain(const std::string& device, bool in_use_known = true) {
  SerialPort port;
  port.device = device;
  port.in_use_known = in_use_known;
  return port;
}

TEST(SerialPorts, TheTableHasARowPerDeviceAndADashForWhatIsNotKnown) {
  EXPECT_EQ(port_table({}), "no serial devices found\n");
  // A column is as wide as its longest cell or heading plus two spaces: "maker" (5) is longer than
  // "FTDI" (4), so FTDI is followed by three. Links appear by their last path component only.
  EXPECT_EQ(
      port_table({ftdi(), plain("/dev/ttyS0"), plain("COM7", false)}),
      "device        by-id                                        "
      "by-path                             vid:pid    serial   maker  product          in use\n"
      "/dev/ttyUSB0  usb-FTDI_FT232R_USB_UART_A10K3ZQ-if00-port0  "
      "pci-0000:00:14.0-usb-0:2:1.0-port0  0403:6001  A10K3ZQ  FTDI   FT232R USB UART  yes\n"
      "/dev/ttyS0    -                                            "
      "-                                   -          -        -      -                no\n"
      "COM7          -                                            "
      "-                                   -          -        -      -                ?\n");
}

TEST(SerialPorts, DeviceTextKeepsPrintableCharactersOnly) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"FT232R USB UART\n", "FT232R USB UART"},
      {"  padded \t", "padded"},
      {"a\x1b[2Jb", "a?[2Jb"},
      {"del\x7f", "del?"},
      {"\xc2\x9b"
       "1m",
       "??1m"},                                    // C1 control CSI in UTF-8
      {"caf\xc3\xa9", "caf\xc3\xa9"},              // é
      {"\xe2\x84\xa2 mark", "\xe2\x84\xa2 mark"},  // ™
      {"\xc3", "?"},                               // cut short
      {"\xc0\xaf", "??"},                          // overlong '/'
      {"\xed\xa0\x80", "???"},                     // a surrogate
      {"\xff\xfe", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(printable_text(c.raw), c.shown);
  }
}

TEST(SerialPorts, DeviceNamesSortByTheirNumbers) {
  const struct {
    const char* a;
    const char* b;
  } ordered[] = {{"/dev/ttyUSB2", "/dev/ttyUSB10"},
                 {"/dev/ttyACM9", "/dev/ttyS0"},
                 {"COM3", "COM10"},
                 {"ttyS", "ttyS0"},
                 {"ttyS01", "ttyS1"},
                 {"ttyUSB1a", "ttyUSB1b"}};
  // Digit runs compare by value, so 2 precedes 10 although the character 1 sorts before 2. Equal
  // values still need an order: ttyS01 goes before ttyS1.
  for (const auto& o : ordered) {
    SCOPED_TRACE(std::string(o.a) + " < " + o.b);
    EXPECT_TRUE(device_name_less(o.a, o.b));
    EXPECT_FALSE(device_name_less(o.b, o.a));
  }
  // std::sort needs a strict order, in which no name is less than itself.
  EXPECT_FALSE(device_name_less("COM3", "COM3"));
}

// Two interfaces of one adapter (an FT2232) share its serial number: path= tells them
// apart, and serial= says which devices it met.
TEST(SerialPorts, SeveralDevicesOfOneSerialNumberAreNamed) {
  SerialPort a = ftdi();
  SerialPort b = ftdi();
  // Only the device and by_path differ from a; the serial number stays shared, which makes serial=
  // ambiguous.
  b.device = "/dev/ttyUSB1";
  b.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.1-port0"};
  std::string device;
  std::string error;
  EXPECT_FALSE(choose_port("serial=A10K3ZQ", {a, b}, &device, &error));
  EXPECT_EQ(error,
            "--port serial=A10K3ZQ: 2 serial devices have the serial number A10K3ZQ: "
            "/dev/ttyUSB0, /dev/ttyUSB1; choose one with --port path= or by its device name");
  EXPECT_TRUE(choose_port("path=pci-0000:00:14.0-usb-0:2:1.1-port0", {a, b}, &device, &error));
  EXPECT_EQ(device, "/dev/ttyUSB1");
  EXPECT_FALSE(choose_port("path=", {a, b}, &device, &error));
  EXPECT_EQ(error, "--port path= needs a by-path name");
}

TEST(PortOptions, EachPortChosenByIdentityBecomesItsDevice) {
  CommandLine cl;
  cl.ports = {"serial=A10K3ZQ", "/dev/ttyS0"};
  cl.port = cl.ports.back();
  std::string error;
  ASSERT_TRUE(resolve_ports(cl, {ftdi(), plain("/dev/ttyS0")}, &error)) << error;
  // The resolved names replace the values in place, in the same order.
  EXPECT_EQ(cl.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS0"}));
  EXPECT_EQ(cl.port, "/dev/ttyS0");

  // The two values differ as text, so the clash shows only once serial= has been resolved. The
  // error quotes both as they were given.
  CommandLine twice;
  twice.ports = {"/dev/ttyUSB0", "serial=A10K3ZQ"};
  EXPECT_FALSE(resolve_ports(twice, {ftdi()}, &error));
  EXPECT_EQ(error, "--port /dev/ttyUSB0 and --port serial=A10K3ZQ name one device, /dev/ttyUSB0");

  CommandLine none;
  none.ports = {"serial=NOPE"};
  EXPECT_FALSE(resolve_ports(none, {ftdi()}, &error));
  EXPECT_NE(error.find("no serial device has the serial number NOPE"), std::string::npos);
}

TEST(PortOptions, ListPortsShowsAllOrWhatEachPortChooses) {
  std::string out;
  std::string error;
  CommandLine all;
  ASSERT_TRUE(list_ports(all, {ftdi(), plain("/dev/ttyS0")}, &out, &error));
  EXPECT_EQ(out, port_table({ftdi(), plain("/dev/ttyS0")}));

  CommandLine chosen;
  chosen.ports = {"serial=A10K3ZQ"};
  // The adapter is second in the list, so the result cannot come from simply taking the first
  // device.
  ASSERT_TRUE(list_ports(chosen, {plain("/dev/ttyS0"), ftdi()}, &out, &error));
  EXPECT_EQ(out, port_table({ftdi()}));

  chosen.ports = {"path=nowhere"};
  EXPECT_FALSE(list_ports(chosen, {ftdi()}, &out, &error));
  EXPECT_NE(error.find("no serial device has the by-path name nowhere"), std::string::npos);
}

}  // namespace
}  // namespace tuflash
