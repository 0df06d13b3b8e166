// The serial devices of this machine and what identifies each: its names, the USB
// adapter's vendor and product, serial number, maker and product, and whether a program
// has it open. --list-ports shows them; --port serial=XYZ and --port path=P choose a
// device by them; the station shows each slot's adapter and keeps a slot to its adapter.
// serial_ports_posix.cpp reads Linux's sysfs and /dev, serial_ports_win32.cpp SetupAPI.
#pragma once

#include <string>
#include <vector>

namespace tuflash {

struct SerialPort {
  std::string device;                // "/dev/ttyUSB0", "COM3"
  std::vector<std::string> by_id;    // the /dev/serial/by-id names that lead to it
  std::vector<std::string> by_path;  // the /dev/serial/by-path names that lead to it
  std::string vendor_product;        // USB "0403:6001"; "" when it is no USB device
  std::string serial;                // the adapter's serial number; "" when it has none
  std::string manufacturer;
  std::string product;
  bool in_use = false;  // a program has it open
};

// Every serial device found, in the order of their device names.
std::vector<SerialPort> list_serial_ports();

// What is known of `device` (a device name, or a link to one); only `device` is set when
// nothing more is known.
SerialPort describe_serial_port(const std::string& device);

// A --port value: "serial=XYZ" chooses the one device whose adapter has that serial
// number, "path=P" the one device whose by-path name (or its last part) is P; any other
// value is the device's name and is taken as it is. False with the reason when no device
// or several match.
bool resolve_port(const std::string& spec, std::string* device, std::string* error);

// The adapter in a few words for a screen line or a report, as
// "0403:6001 FTDI FT232R USB UART serial A10K3ZQ"; "" when nothing is known of it.
std::string adapter_identity(const SerialPort& port);

}  // namespace tuflash
