// The --port values chosen by identity and --list-ports (see port_options.h).
#include "app/port_options.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tuflash {

namespace {

// Whether `a` and `b` name one device: the same name, or names of one file.
bool same_device(const std::string& a, const std::string& b) {
  // Equal names are settled before the file system is asked, so a device that cannot be looked up
  // still matches itself.
  if (a == b) return true;
  std::error_code ec;
  // A failed lookup lands in `ec` instead of being thrown, and counts as two different devices.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

// `cl` is written only once every value has resolved, so a failure leaves its ports as they were
// given.
bool resolve_ports(CommandLine& cl, const std::vector<SerialPort>& ports, std::string* error) {
  std::vector<std::string> chosen;
  chosen.reserve(cl.ports.size());
  for (const std::string& spec : cl.ports) {
    std::string device;
    if (!choose_port(spec, ports, &device, error)) return false;
    // Each pass adds exactly one device, so chosen[i] came from cl.ports[i] and the message can
    // quote the earlier option as it was typed.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (chosen[i] != device) continue;
      error->assign("--port ").append(cl.ports[i]).append(" and --port ").append(spec);
      error->append(" name one device, ").append(device);
      return false;
    }
    chosen.push_back(device);
  }
  cl.ports = chosen;
  if (!chosen.empty()) cl.port = chosen.back();
  return true;
}

bool list_ports(const CommandLine& cl, const std::vector<SerialPort>& ports, std::string* out,
                std::string* error) {
  if (cl.ports.empty()) {
    *out = port_table(ports);
    return true;
  }
  std::vector<SerialPort> shown;
  for (const std::string& spec : cl.ports) {
    std::string device;
    if (!choose_port(spec, ports, &device, error)) return false;
    // Going through same_device lets a link given as --port find the listed device it leads to,
    // with all its details.
    const auto known = std::find_if(ports.begin(), ports.end(), [&](const SerialPort& port) {
      return same_device(port.device, device);
    });
    if (known != ports.end()) {
      shown.push_back(*known);
      continue;
    }
#ifndef _WIN32  // a COM port is no file to look for
    std::error_code ec;
    if (!std::filesystem::exists(device, ec)) {
      *error = "--port " + spec + ": no such device";
      return false;
    }
#endif
    // With only the name set, the row shows "-" for the identity and "?" for in use.
    SerialPort port;
    port.device = device;
    shown.push_back(port);
  }
  *out = port_table(shown);
  return true;
}

}  // namespace tuflash
