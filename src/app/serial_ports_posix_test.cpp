// The serial devices of a Linux machine, read from a fake sysfs, /dev and /proc: which
// ttys are listed, what identifies each, the udev links that lead to each, which are in
// use, and --port serial= and path= chosen among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/serial_ports.h"
#include "testing/fake_serial_devices.h"

namespace tuflash {
namespace {

const UsbDescriptors kFtdi{"0403", "6001", "A10K3ZQ", "FTDI", "FT232R USB UART"};

// A workbench: an FTDI adapter and a CDC-ACM one with their udev links, two adapters of one
// serial number (ttyUSB2 and ttyUSB10), one without a serial number, the PC's own UART,
// and what must not be listed: a UART the kernel only reserves, a virtual console, and an
// adapter whose /dev node is not there.
class Workbench : public ::testing::Test {
 protected:
  Workbench() {
    fake.usb_adapter("ttyUSB0", "1-2", kFtdi);
    fake.link("by-id", "usb-FTDI_FT232R_USB_UART_A10K3ZQ-if00-port0", "ttyUSB0");
    fake.link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
    fake.usb_adapter("ttyACM0", "1-3",
                     {"2341", "0043", "85736323838351F0A1C1", "Arduino (www.arduino.cc)", ""},
                     /*acm=*/true);
    fake.link("by-id", "usb-Arduino__www.arduino.cc__85736323838351F0A1C1-if00", "ttyACM0");
    fake.link("by-path", "pci-0000:00:14.0-usb-0:3:1.0", "ttyACM0");
    fake.usb_adapter("ttyUSB2", "1-4.1", {"10c4", "ea60", "0001", "Silicon Labs", "CP2102"});
    fake.link("by-path", "pci-0000:00:14.0-usb-0:4.1:1.0-port0", "ttyUSB2");
    fake.usb_adapter("ttyUSB10", "1-4.2", {"10c4", "ea60", "0001", "Silicon Labs", "CP2102"});
    fake.link("by-path", "pci-0000:00:14.0-usb-0:4.2:1.0-port0", "ttyUSB10");
    fake.usb_adapter("ttyUSB3", "1-5", {"1a86", "7523", "", "", "USB Serial"});
    fake.uart("ttyS0", /*platform=*/false);
    fake.uart("ttyS1", /*platform=*/true);
    fake.virtual_tty("tty0");
    fake.usb_adapter("ttyUSB4", "1-6", kFtdi, false, 0, /*node=*/false);
  }
  SerialPort port_of(const std::string& tty) {
    for (SerialPort& port : list_serial_ports()) {
      if (port.device == fake.dev(tty)) return port;
    }
    ADD_FAILURE() << tty << " is not listed";
    return {};
  }
  std::string by(const char* kind, const std::string& name) {
    return (fake.root() / "dev/serial" / kind / name).string();
  }
  FakeSerialDevices fake;
};

TEST_F(Workbench, ListsEverySerialDeviceInTheOrderOfTheirNames) {
  std::vector<std::string> devices;
  for (const SerialPort& port : list_serial_ports()) devices.push_back(port.device);
  const std::vector<std::string> expected = {fake.dev("ttyACM0"), fake.dev("ttyS0"),
                                             fake.dev("ttyUSB0"), fake.dev("ttyUSB2"),
                                             fake.dev("ttyUSB3"), fake.dev("ttyUSB10")};
  EXPECT_EQ(devices, expected);
}

TEST_F(Workbench, EachDeviceHasItsAdaptersIdentityAndItsLinks) {
  const SerialPort ftdi = port_of("ttyUSB0");
  EXPECT_EQ(ftdi.vendor_product, "0403:6001");
  EXPECT_EQ(ftdi.serial, "A10K3ZQ");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.by_id,
            std::vector<std::string>{by("by-id", "usb-FTDI_FT232R_USB_UART_A10K3ZQ-if00-port0")});
  EXPECT_EQ(ftdi.by_path,
            std::vector<std::string>{by("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0")});
  EXPECT_EQ(adapter_identity(ftdi), "0403:6001 FTDI FT232R USB UART serial A10K3ZQ");

  const SerialPort acm = port_of("ttyACM0");
  EXPECT_EQ(adapter_identity(acm),
            "2341:0043 Arduino (www.arduino.cc) serial 85736323838351F0A1C1");
  EXPECT_EQ(acm.by_path.size(), 1u);

  const SerialPort no_serial = port_of("ttyUSB3");
  EXPECT_EQ(adapter_identity(no_serial), "1a86:7523 USB Serial");
  EXPECT_TRUE(no_serial.by_id.empty());

  const SerialPort uart = port_of("ttyS0");
  EXPECT_EQ(adapter_identity(uart), "");
  EXPECT_TRUE(uart.by_id.empty() && uart.by_path.empty());
}

TEST_F(Workbench, InUseIsWhatTheProcessesDescriptorsLeadTo) {
  fake.open_by(812, 3, fake.dev("ttyUSB0"));
  fake.open_by(812, 0, "/dev/null");
  fake.open_by(977, 5, "socket:[4711]");
  std::filesystem::create_directories(fake.root() / "proc/self/fd");  // no process number
  for (const SerialPort& port : list_serial_ports()) {
    SCOPED_TRACE(port.device);
    EXPECT_TRUE(port.in_use_known);
    EXPECT_EQ(port.in_use, port.device == fake.dev("ttyUSB0"));
  }
  // A process whose descriptors cannot be read (another user's) leaves "not in use"
  // unknown; what was seen in use stays so.
  std::filesystem::create_directories(fake.root() / "proc/1");
  ScratchDir::write((fake.root() / "proc/1/fd").string(), "");
  for (const SerialPort& port : list_serial_ports()) {
    SCOPED_TRACE(port.device);
    EXPECT_EQ(port.in_use_known, port.in_use);
  }
  EXPECT_TRUE(port_of("ttyUSB0").in_use);
  std::filesystem::remove_all(fake.root() / "proc");
  EXPECT_FALSE(port_of("ttyUSB0").in_use_known);
}

TEST_F(Workbench, ADeviceIsDescribedByItsNameOrByALinkToIt) {
  EXPECT_EQ(describe_serial_port(fake.dev("ttyUSB0")).serial, "A10K3ZQ");
  const SerialPort by_link =
      describe_serial_port(by("by-id", "usb-FTDI_FT232R_USB_UART_A10K3ZQ-if00-port0"));
  EXPECT_EQ(by_link.device, fake.dev("ttyUSB0"));
  EXPECT_EQ(by_link.serial, "A10K3ZQ");
  const SerialPort unknown = describe_serial_port("/dev/pts/77");
  EXPECT_EQ(unknown.device, "/dev/pts/77");
  EXPECT_EQ(adapter_identity(unknown), "");
}

TEST_F(Workbench, PortsAreChosenBySerialNumberOrByPath) {
  const struct {
    std::string spec;
    std::string device;  // "" when refused
    std::string error;   // a part of the reason
  } cases[] = {
      {"serial=A10K3ZQ", fake.dev("ttyUSB0"), ""},
      {"serial=85736323838351F0A1C1", fake.dev("ttyACM0"), ""},
      {"path=pci-0000:00:14.0-usb-0:4.2:1.0-port0", fake.dev("ttyUSB10"), ""},
      {"path=" + by("by-path", "pci-0000:00:14.0-usb-0:3:1.0"), fake.dev("ttyACM0"), ""},
      {"/dev/ttyUSB7", "/dev/ttyUSB7", ""},
      {"serial=0001", "",
       "2 serial devices have the serial number 0001: " + fake.dev("ttyUSB2") + ", " +
           fake.dev("ttyUSB10")},
      {"serial=a10k3zq", "", "no serial device has the serial number a10k3zq"},
      {"path=usb-0:9:1.0", "", "no serial device has the by-path name usb-0:9:1.0"},
      {"serial=", "", "needs a serial number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string device;
    std::string error;
    EXPECT_EQ(resolve_port(c.spec, &device, &error), !c.device.empty());
    if (!c.device.empty()) {
      EXPECT_EQ(device, c.device);
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Descriptor strings come from the device: nothing in them reaches a terminal as a control.
TEST(SerialPortsPosix, DescriptorTextIsMadePrintable) {
  FakeSerialDevices fake;
  fake.usb_adapter("ttyUSB0", "1-1",
                   {"0403", "6015", "X\x1b]0;owned\x07",
                    "\x9b"
                    "2J maker",
                    "pro\xc3\xa9"
                    "duct"});
  const std::vector<SerialPort> ports = list_serial_ports();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].serial, "X?]0;owned?");
  EXPECT_EQ(ports[0].manufacturer, "?2J maker");
  EXPECT_EQ(ports[0].product,
            "pro\xc3\xa9"
            "duct");
}

TEST(SerialPortsPosix, AMachineWithoutSerialDevicesListsNone) {
  FakeSerialDevices fake;
  fake.virtual_tty("tty1");
  EXPECT_TRUE(list_serial_ports().empty());
  std::string device;
  std::string error;
  EXPECT_FALSE(resolve_port("serial=A10K3ZQ", &device, &error));
}

}  // namespace
}  // namespace tuflash
