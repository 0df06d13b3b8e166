// A machine's serial devices as files, for tests of what identifies them: a sysfs tree
// laid out as Linux lays it (USB adapters with their descriptors, a CDC-ACM adapter whose
// tty is its interface, UARTs behind the serial-base devices, ttys with no device), the
// /dev nodes with udev's /dev/serial/by-id and by-path links, and /proc descriptors that
// hold a device open. While it lives, TUFLASH_SYSFS_ROOT, TUFLASH_DEV_ROOT and
// TUFLASH_PROC_ROOT point at it, for this process and the programs it starts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"

namespace tuflash {

// What a USB adapter says of itself; an empty field is a file that is not there.
struct UsbDescriptors {
  std::string vendor = "0403";
  std::string product_id = "6001";
  std::string serial;
  std::string manufacturer;
  std::string product;
};

class FakeSerialDevices {
 public:
  FakeSerialDevices() : root_(ScratchDir::Cwd::kStay) {
    namespace fs = std::filesystem;
    for (const char* dir : {"sys/class/tty", "sys/bus/usb", "sys/bus/usb-serial", "sys/bus/pnp",
                            "sys/bus/platform", "sys/bus/serial-base", "dev", "proc"})
      fs::create_directories(root_.path() / dir);
    for (const char* variable : {"TUFLASH_SYSFS_ROOT", "TUFLASH_DEV_ROOT", "TUFLASH_PROC_ROOT"})
      ::setenv(variable, root_.path().c_str(), 1);
  }
  ~FakeSerialDevices() {
    for (const char* variable : {"TUFLASH_SYSFS_ROOT", "TUFLASH_DEV_ROOT", "TUFLASH_PROC_ROOT"})
      ::unsetenv(variable);
  }
  FakeSerialDevices(const FakeSerialDevices&) = delete;
  FakeSerialDevices& operator=(const FakeSerialDevices&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  // The device name of `tty` in the fake /dev.
  std::string dev(const std::string& tty) const { return (root_.path() / "dev" / tty).string(); }

  // A USB adapter plugged in at `usb` ("1-2"): its tty `tty` on interface `interface`, the
  // tty of a usb-serial driver (ttyUSB) below the interface or, with `acm`, the interface's
  // own (ttyACM). `node` false leaves out its /dev node.
  void usb_adapter(const std::string& tty, const std::string& usb, const UsbDescriptors& d,
                   bool acm = false, int interface = 0, bool node = true) {
    namespace fs = std::filesystem;
    const fs::path device = root_.path() / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usb;
    fs::create_directories(device);
    const auto put = [&](const char* name, const std::string& value) {
      if (!value.empty()) ScratchDir::write((device / name).string(), value + "\n");
    };
    put("idVendor", d.vendor);
    put("idProduct", d.product_id);
    put("serial", d.serial);
    put("manufacturer", d.manufacturer);
    put("product", d.product);
    const fs::path iface = device / (usb + ":1." + std::to_string(interface));
    subsystem(iface, "usb");
    fs::path tty_device = iface;
    if (!acm) {
      tty_device = iface / tty;
      subsystem(tty_device, "usb-serial");
    }
    tty_class(tty, tty_device, node);
  }

  // A UART of the machine: a pnp one (a port that is there) or, with `platform`, one the
  // kernel only reserves; as Linux 6.5 and later lay them, behind a serial-base controller
  // and port.
  void uart(const std::string& tty, bool platform) {
    namespace fs = std::filesystem;
    const fs::path controller = platform ? root_.path() / "sys/devices/platform/serial8250"
                                         : root_.path() / "sys/devices/pnp0/00:00";
    subsystem(controller, platform ? "platform" : "pnp");
    const fs::path port = controller / (tty + ":0") / (tty + ":0.0");
    subsystem(port.parent_path(), "serial-base");
    subsystem(port, "serial-base");
    tty_class(tty, port, true);
  }

  // A tty with no device behind it (a virtual console), with a /dev node.
  void virtual_tty(const std::string& tty) {
    namespace fs = std::filesystem;
    const fs::path dir = root_.path() / "sys/devices/virtual/tty" / tty;
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::relative(dir, root_.path() / "sys/class/tty"),
                                 root_.path() / "sys/class/tty" / tty);
    ScratchDir::write(dev(tty), "");
  }

  // udev's link /dev/serial/KIND/NAME (KIND "by-id" or "by-path") to `tty`.
  void link(const std::string& kind, const std::string& name, const std::string& tty) {
    namespace fs = std::filesystem;
    const fs::path dir = root_.path() / "dev/serial" / kind;
    fs::create_directories(dir);
    fs::create_symlink("../../" + tty, dir / name);
  }

  // Process `pid` holds `target` open as its descriptor `fd`.
  void open_by(int pid, int fd, const std::string& target) {
    namespace fs = std::filesystem;
    const fs::path dir = root_.path() / "proc" / std::to_string(pid) / "fd";
    fs::create_directories(dir);
    fs::create_symlink(target, dir / std::to_string(fd));
  }

  // The /dev node of `tty` made a link to `target` (a pseudo-terminal that plays it).
  void node_to(const std::string& tty, const std::string& target) {
    std::filesystem::remove(dev(tty));
    std::filesystem::create_symlink(target, dev(tty));
  }

 private:
  void subsystem(const std::filesystem::path& device, const char* bus) {
    namespace fs = std::filesystem;
    fs::create_directories(device);
    fs::create_directory_symlink(fs::relative(root_.path() / "sys/bus" / bus, device),
                                 device / "subsystem");
  }
  // /sys/class/tty/TTY, a link to the tty's directory below `device`, whose `device` link
  // leads back up; and its /dev node.
  void tty_class(const std::string& tty, const std::filesystem::path& device, bool node) {
    namespace fs = std::filesystem;
    const fs::path dir = device / "tty" / tty;
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::relative(device, dir), dir / "device");
    fs::create_directory_symlink(fs::relative(dir, root_.path() / "sys/class/tty"),
                                 root_.path() / "sys/class/tty" / tty);
    if (node) ScratchDir::write(dev(tty), "");
  }

  ScratchDir root_;
};

}  // namespace tuflash
