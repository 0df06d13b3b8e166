// The serial devices of this machine and what identifies each: its names, the USB
// adapter's vendor and product, serial number, maker and product, and whether a program
// has it open. --list-ports shows them; --port serial=XYZ and --port path=P choose a
// device by them; the station shows each slot's adapter and keeps a slot to its adapter.
// serial_ports_posix.cpp reads Linux's sysfs and /dev, serial_ports_win32.cpp SetupAPI.
//
// On Linux the places looked at can be moved, for tests on a tree of their own: sysfs is
// $TUFLASH_SYSFS_ROOT/sys, the device names $TUFLASH_DEV_ROOT/dev and the processes
// $TUFLASH_PROC_ROOT/proc, each root "/" when unset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tuflash {

struct SerialPort {
  std::string device;                // "/dev/ttyUSB0", "COM3"
  std::vector<std::string> by_id;    // the /dev/serial/by-id names that lead to it
  std::vector<std::string> by_path;  // the /dev/serial/by-path names that lead to it
                                     // (Windows: the device's location paths)
  std::string vendor_product;        // USB "0403:6001"; "" when it is no USB device
  std::string serial;                // the adapter's serial number; "" when it has none
  std::string manufacturer;
  std::string product;
  bool in_use = false;  // a program has it open
  // Whether in_use is known: not on Windows, where only opening the port would tell, nor
  // on Linux for a port that no process was seen to hold while some could not be seen.
  bool in_use_known = false;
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
// resolve_port among `ports` (as list_serial_ports gives them).
bool choose_port(const std::string& spec, const std::vector<SerialPort>& ports, std::string* device,
                 std::string* error);
// Whether `spec` chooses by identity (serial= or path=) rather than naming a device.
bool port_by_identity(const std::string& spec);

// The adapter in a few words for a screen line or a report, as
// "0403:6001 FTDI FT232R USB UART serial A10K3ZQ"; "" when nothing is known of it.
std::string adapter_identity(const SerialPort& port);

// The table --list-ports shows: a heading and one row per port, "-" where nothing is
// known; "no serial devices found" when there are none.
std::string port_table(const std::vector<SerialPort>& ports);

// Text a device gave about itself (a USB descriptor string), fit for a terminal and for
// JSON: control characters and bytes that are no UTF-8 become '?', white space around it
// is dropped.
std::string printable_text(std::string_view raw);

// Device names as people sort them: "ttyUSB2" before "ttyUSB10", "COM3" before "COM10".
bool device_name_less(const std::string& a, const std::string& b);

}  // namespace tuflash
