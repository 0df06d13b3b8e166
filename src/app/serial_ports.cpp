// What both platforms' lists of serial devices share.
#include "app/serial_ports.h"

namespace tuflash {

std::string adapter_identity(const SerialPort& port) {
  std::string text = port.vendor_product;
  for (const std::string* part : {&port.manufacturer, &port.product}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  if (!port.serial.empty()) text += (text.empty() ? "serial " : " serial ") + port.serial;
  return text;
}

}  // namespace tuflash
