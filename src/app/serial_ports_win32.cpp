// The serial devices of a Windows machine (see serial_ports.h), from SetupAPI: the present
// devices of the Ports class and those with the COM port interface, each with its port
// name from its device key, the USB vendor, product and serial number from its device
// instance id (or its parent's, for one interface of a composite device), its maker and
// friendly name, and its location paths. Whether a port is in use is left unknown: only
// opening it would tell, and a port is never opened to look.
#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/serial_ports.h"

namespace tuflash {

namespace {

// {4d36e978-e325-11ce-bfc1-08002be10318}: the Ports (COM and LPT) device class.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// {86e0d1e0-8089-11d0-9ce4-08003e301f73}: GUID_DEVINTERFACE_COMPORT, which modems and
// some adapters' drivers register instead of (or beside) the class.
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::string lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// A registry property of the device: its strings (one for REG_SZ, each of a REG_MULTI_SZ).
std::vector<std::string> property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD which) {
  DWORD type = 0;
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyW(set, &info, which, &type, nullptr, 0, &size);
  if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, which, &type,
                                         reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
    return {};
  std::vector<std::string> strings;
  for (const wchar_t* s = buffer.data(); *s != L'\0'; s += wcslen(s) + 1) {
    strings.push_back(printable_text(utf8(s, static_cast<int>(wcslen(s)))));
    if (type == REG_SZ) break;
  }
  return strings;
}

std::string first_property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD which) {
  const std::vector<std::string> strings = property(set, info, which);
  return strings.empty() ? std::string() : strings.front();
}

// "COM3" from the device's own key; "" when it has none.
std::string port_name(HDEVINFO set, SP_DEVINFO_DATA& info) {
  HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  wchar_t name[256] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  const LONG r =
      RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return "";
  return printable_text(utf8(name, static_cast<int>(wcslen(name))));
}

// The USB identity in a device instance id: "USB\VID_0403&PID_6001\A10K3ZQ" (the last part
// a serial number unless Windows made it up, when it holds '&'), or FTDI's own
// "FTDIBUS\VID_0403+PID_6001+A10K3ZQA\0000". True when the id is one interface of a
// composite device ("&MI_"), whose serial number is its parent's.
bool take_instance_id(const std::string& id, SerialPort* port) {
  const std::string up = upper(id);
  const std::size_t vid = up.find("VID_");
  const std::size_t pid = up.find("PID_", vid == std::string::npos ? 0 : vid);
  if (vid == std::string::npos || pid == std::string::npos || pid + 8 > id.size()) return false;
  port->vendor_product = lower(id.substr(vid + 4, 4)) + ":" + lower(id.substr(pid + 4, 4));
  if (up.compare(0, 8, "FTDIBUS\\") == 0) {
    if (pid + 8 < id.size() && id[pid + 8] == '+') {
      const std::size_t end = id.find('\\', pid + 9);
      port->serial = id.substr(pid + 9, end == std::string::npos ? end : end - pid - 9);
    }
    return false;
  }
  const std::size_t slash = id.find_last_of('\\');
  if (slash != std::string::npos && slash > pid) {
    const std::string last = id.substr(slash + 1);
    if (!last.empty() && last.find('&') == std::string::npos) port->serial = last;
  }
  return up.find("&MI_") != std::string::npos;
}

std::string instance_id(DEVINST instance) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return "";
  return utf8(id, static_cast<int>(wcslen(id)));
}

SerialPort port_of(HDEVINFO set, SP_DEVINFO_DATA& info, const std::string& name) {
  SerialPort port;
  port.device = name;
  if (take_instance_id(instance_id(info.DevInst), &port) && port.serial.empty()) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, info.DevInst, 0) == CR_SUCCESS) {
      SerialPort of_parent;
      take_instance_id(instance_id(parent), &of_parent);
      port.serial = printable_text(of_parent.serial);
    }
  }
  port.serial = printable_text(port.serial);
  port.manufacturer = first_property(set, info, SPDRP_MFG);
  // "USB Serial Port (COM3)": the name says the port already.
  std::string product = first_property(set, info, SPDRP_FRIENDLYNAME);
  const std::string suffix = " (" + name + ")";
  if (product.size() > suffix.size() &&
      upper(product.substr(product.size() - suffix.size())) == upper(suffix))
    product.resize(product.size() - suffix.size());
  port.product = product.empty() ? first_property(set, info, SPDRP_DEVICEDESC) : product;
  port.by_path = property(set, info, SPDRP_LOCATION_PATHS);
  return port;
}

// "\\.\COM12" and "com12" are COM12.
std::string plain_port_name(std::string name) {
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  return upper(name);
}

}  // namespace

std::vector<SerialPort> list_serial_ports() {
  std::vector<SerialPort> ports;
  const struct {
    const GUID* guid;
    DWORD flags;
  } sets[] = {{&kPortsClass, DIGCF_PRESENT},
              {&kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}};
  for (const auto& which : sets) {
    HDEVINFO set = SetupDiGetClassDevsW(which.guid, nullptr, nullptr, which.flags);
    if (set == INVALID_HANDLE_VALUE) continue;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      const std::string name = port_name(set, info);
      // The Ports class holds the printer ports too.
      if (name.empty() || upper(name).rfind("LPT", 0) == 0) continue;
      const bool known = std::any_of(ports.begin(), ports.end(), [&](const SerialPort& p) {
        return plain_port_name(p.device) == plain_port_name(name);
      });
      if (!known) ports.push_back(port_of(set, info, name));
    }
    SetupDiDestroyDeviceInfoList(set);
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) {
    return device_name_less(upper(a.device), upper(b.device));
  });
  return ports;
}

SerialPort describe_serial_port(const std::string& device) {
  for (SerialPort& port : list_serial_ports()) {
    if (plain_port_name(port.device) == plain_port_name(device)) return port;
  }
  SerialPort port;
  port.device = device;
  return port;
}

}  // namespace tuflash
