// The serial devices of this machine (see serial_ports.h). Not filled in yet: every device
// is known by its name only.
#include "app/serial_ports.h"

namespace tuflash {

std::vector<SerialPort> list_serial_ports() { return {}; }

SerialPort describe_serial_port(const std::string& device) {
  SerialPort port;
  port.device = device;
  return port;
}

bool resolve_port(const std::string& spec, std::string* device, std::string* /*error*/) {
  *device = spec;
  return true;
}

}  // namespace tuflash
