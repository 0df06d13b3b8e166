// The serial devices of a Linux machine (see serial_ports.h), read from sysfs as pyserial's
// list_ports reads it: each tty of /sys/class/tty whose `device` leads to a driver's
// device, up to the USB device of an adapter for its identity; the udev links of
// /dev/serial that lead to each; and "in use" from the descriptors of /proc, so that no
// device is ever opened to find out (one of them may be the system console).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "app/serial_ports.h"
#include "base/read_file.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;

// Where sysfs, /dev and /proc are: under the roots the environment names, for tests.
struct Roots {
  fs::path sys, dev, proc;
};

fs::path root_of(const char* variable, const char* folder) {
  const char* root = std::getenv(variable);
  return fs::path(root != nullptr && root[0] != '\0' ? root : "/") / folder;
}

Roots roots() {
  return {root_of("TUFLASH_SYSFS_ROOT", "sys"), root_of("TUFLASH_DEV_ROOT", "dev"),
          root_of("TUFLASH_PROC_ROOT", "proc")};
}

// A sysfs attribute, as text fit to show; "" when there is none.
std::string attribute(const fs::path& file) {
  std::string text;
  if (!read_file(file.string(), &text)) return "";
  text.resize(std::min<std::size_t>(text.size(), 4096));
  return printable_text(text);
}

std::string subsystem_of(const fs::path& device) {
  std::error_code ec;
  return fs::read_symlink(device / "subsystem", ec).filename().string();
}

// The device behind the tty `tty_dir` and its subsystem; false when it has none (a
// virtual terminal, a pseudo-terminal). Linux 6.5 and later put a serial-base port and
// controller between a UART's tty and its device; those are passed up.
bool tty_device(const fs::path& tty_dir, fs::path* device, std::string* subsystem) {
  std::error_code ec;
  const fs::path link = tty_dir / "device";
  if (!fs::exists(fs::symlink_status(link, ec))) return false;
  *device = fs::canonical(link, ec);
  if (ec) return false;
  *subsystem = subsystem_of(*device);
  while (*subsystem == "serial-base" && device->has_relative_path()) {
    *device = device->parent_path();
    *subsystem = subsystem_of(*device);
  }
  return true;
}

// The USB identity of a tty whose device is `device` in `subsystem`: usb-serial drivers'
// ttys hang below the interface, CDC-ACM's is the interface itself; the USB device with
// its descriptors is the interface's parent.
void take_usb_identity(const fs::path& device, const std::string& subsystem, SerialPort* port) {
  fs::path interface;
  if (subsystem == "usb-serial") {
    interface = device.parent_path();
  } else if (subsystem == "usb") {
    interface = device;
  } else {
    return;
  }
  const fs::path usb = interface.parent_path();
  const std::string vendor = attribute(usb / "idVendor");
  const std::string product = attribute(usb / "idProduct");
  if (!vendor.empty() || !product.empty()) port->vendor_product = vendor + ":" + product;
  port->serial = attribute(usb / "serial");
  port->manufacturer = attribute(usb / "manufacturer");
  port->product = attribute(usb / "product");
}

// `path` with every link followed; "" when it leads nowhere.
std::string resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  return ec ? std::string() : target.string();
}

// The links of /dev/serial/by-id and by-path that lead to each port.
void take_links(const fs::path& dev, std::vector<SerialPort>& ports) {
  std::vector<std::string> targets;
  targets.reserve(ports.size());
  for (const SerialPort& port : ports) targets.push_back(resolved(port.device));
  for (const bool by_id : {true, false}) {
    std::error_code ec;
    for (fs::directory_iterator it(dev / "serial" / (by_id ? "by-id" : "by-path"), ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string target = resolved(it->path());
      if (target.empty()) continue;
      for (std::size_t i = 0; i < ports.size(); ++i) {
        if (target != targets[i]) continue;
        auto& names = by_id ? ports[i].by_id : ports[i].by_path;
        names.push_back(it->path().string());
      }
    }
  }
  for (SerialPort& port : ports) {
    std::sort(port.by_id.begin(), port.by_id.end());
    std::sort(port.by_path.begin(), port.by_path.end());
  }
}

bool all_digits(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Marks the ports that a process holds open: a descriptor of /proc/PID/fd that links to
// the device (by its name, or by what that name leads to). A port that no process was
// seen to hold is "not in use" only when every process's descriptors could be read (root
// reads them all, another user only their own); else whether it is stays unknown.
void take_in_use(const fs::path& proc, std::vector<SerialPort>& ports) {
  std::error_code ec;
  if (!fs::is_directory(proc, ec)) return;
  std::vector<std::string> names[2];
  for (const SerialPort& port : ports) {
    names[0].push_back(port.device);
    names[1].push_back(resolved(port.device));
  }
  bool all_seen = true;
  for (fs::directory_iterator pid(proc, ec), end; !ec && pid != end; pid.increment(ec)) {
    if (!all_digits(pid->path().filename().string())) continue;
    std::error_code fd_ec;
    fs::directory_iterator fd(pid->path() / "fd", fd_ec);
    // A process that has ended meanwhile held nothing.
    if (fd_ec && fd_ec != std::errc::no_such_file_or_directory) all_seen = false;
    for (; !fd_ec && fd != end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fd->path(), link_ec).string();
      if (link_ec || target.empty()) continue;
      for (std::size_t i = 0; i < ports.size(); ++i) {
        if (target == names[0][i] || target == names[1][i]) ports[i].in_use = true;
      }
    }
  }
  for (SerialPort& port : ports) port.in_use_known = port.in_use || all_seen;
}

}  // namespace

std::vector<SerialPort> list_serial_ports() {
  const Roots where = roots();
  std::vector<SerialPort> ports;
  std::error_code ec;
  for (fs::directory_iterator it(where.sys / "class" / "tty", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    fs::path device;
    std::string subsystem;
    // A platform UART without a device of its own is a port the kernel only reserves.
    if (!tty_device(it->path(), &device, &subsystem) || subsystem == "platform") continue;
    const fs::path node = where.dev / name;
    std::error_code node_ec;
    if (!fs::exists(fs::symlink_status(node, node_ec))) continue;
    SerialPort port;
    port.device = node.string();
    take_usb_identity(device, subsystem, &port);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) {
    return device_name_less(a.device, b.device);
  });
  take_links(where.dev, ports);
  take_in_use(where.proc, ports);
  return ports;
}

SerialPort describe_serial_port(const std::string& device) {
  const std::string target = resolved(device);
  for (SerialPort& port : list_serial_ports()) {
    if (port.device == device || (!target.empty() && resolved(port.device) == target)) return port;
  }
  SerialPort port;
  port.device = device;
  return port;
}

}  // namespace tuflash
