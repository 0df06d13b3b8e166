// What both platforms' lists of serial devices share: choosing a device by its identity,
// the adapter in words, the --list-ports table, and text from a device made safe to show.
#include "app/serial_ports.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tuflash {

namespace {

constexpr std::string_view kBySerial = "serial=";
constexpr std::string_view kByPath = "path=";

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of `text`, so a text shorter than the prefix compares unequal and
  // reads nothing out of range.
  return text.substr(0, prefix.size()) == prefix;
}

// The last part of a by-path name: what follows its last '/'.
std::string_view last_part(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

bool port_by_identity(const std::string& spec) {
  return starts_with(spec, kBySerial) || starts_with(spec, kByPath);
}

bool choose_port(const std::string& spec, const std::vector<SerialPort>& ports, std::string* device,
                 std::string* error) {
  // A plain name is passed on without being looked for in `ports`; whether it exists is left to
  // the caller.
  if (!port_by_identity(spec)) {
    *device = spec;
    return true;
  }
  const bool by_serial = starts_with(spec, kBySerial);
  const std::string wanted = spec.substr(by_serial ? kBySerial.size() : kByPath.size());
  const char* what = by_serial ? "the serial number " : "the by-path name ";
  if (wanted.empty()) {
    *error = "--port " + spec + " needs " + (by_serial ? "a serial number" : "a by-path name");
    return false;
  }
  std::vector<std::string> matched;
  for (const SerialPort& port : ports) {
    // Serial numbers must match exactly, case included. A by-path value may be the full name or
    // just what follows its last '/', so the choice works without typing the directory.
    const bool match = by_serial ? port.serial == wanted
                                 : std::any_of(port.by_path.begin(), port.by_path.end(),
                                               [&](const std::string& name) {
                                                 return name == wanted || last_part(name) == wanted;
                                               });
    if (match) matched.push_back(port.device);
  }
  // `device` is written only when exactly one port matches. Two adapters with the same serial
  // number are refused and both listed, never settled by taking the first.
  if (matched.size() == 1) {
    *device = matched.front();
    return true;
  }
  if (matched.empty()) {
    *error = "--port " + spec + ": no serial device has " + what + wanted +
             " (tuflash --list-ports shows what there is)";
  } else {
    *error = "--port " + spec + ": " + std::to_string(matched.size()) + " serial devices have " +
             what + wanted + ": " + joined(matched, ", ") +
             (by_serial ? "; choose one with --port path= or by its device name"
                        : "; choose one by its device name");
  }
  return false;
}

bool resolve_port(const std::string& spec, std::string* device, std::string* error) {
  if (!port_by_identity(spec)) {
    *device = spec;
    return true;
  }
  // The devices are listed only here, so a plain name costs no search.
  return choose_port(spec, list_serial_ports(), device, error);
}

std::string adapter_identity(const SerialPort& port) {
  std::string text = port.vendor_product;
  for (const std::string* part : {&port.manufacturer, &port.product}) {
    // Missing parts are skipped along with their space, so a device without a maker leaves no
    // double space.
    if (part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  // A serial number that is all there is gives "serial X" with no space in front.
  if (!port.serial.empty()) text += (text.empty() ? "serial " : " serial ") + port.serial;
  return text;
}

std::string port_table(const std::vector<SerialPort>& ports) {
  if (ports.empty()) return "no serial devices found\n";
  std::vector<std::vector<std::string>> rows = {
      {"device", "by-id", "by-path", "vid:pid", "serial", "maker", "product", "in use"}};
  for (const SerialPort& p : ports) {
    // names[0] collects the by-id links and names[1] the by-path ones, each cut to its last part
    // to keep the columns narrow.
    std::vector<std::string> names[2];
    for (int i = 0; i < 2; ++i) {
      for (const std::string& name : i == 0 ? p.by_id : p.by_path)
        names[i].emplace_back(last_part(name));
    }
    rows.push_back({p.device, joined(names[0], ","), joined(names[1], ","), p.vendor_product,
                    p.serial, p.manufacturer, p.product,
                    !p.in_use_known ? "?"
                    : p.in_use      ? "yes"
                                    : "no"});
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (std::vector<std::string>& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The "-" goes in before the width is taken, so that an empty cell is measured as the one
      // character it will show.
      if (row[i].empty()) row[i] = "-";
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string text;
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Each cell is padded to its column's widest plus two spaces: "COM3" under "device" (6 wide)
      // gets 4. The last column gets none, so no line ends in spaces.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

namespace {

bool is_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// The length of the UTF-8 sequence `text` begins with when it is a whole one of a
// character that is no control; 0 otherwise.
std::size_t printable_sequence(std::string_view text) {
  // `text` must not be empty. The byte is taken unsigned because a plain char may be negative from
  // 0x80 up, which would upset the comparisons below.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xf8   ? 0
                             : lead >= 0xf0 ? 4
                             : lead >= 0xe0 ? 3
                             : lead >= 0xc0 ? 2
                                            : 0;
  if (length == 0 || text.size() < length) return 0;
  // The shift leaves just the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
  // for four. For 0xc3 0xa9 that gives 3, and the loop then makes (3 << 6) | 0x29 = 0xe9.
  std::uint32_t code = lead & (0x7fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xc0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3fu);
  }
  // The smallest code that needs this length. 0xc0 0xaf decodes to 0x2f, which fits in one byte,
  // so it is refused as overlong.
  const std::uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
  const bool overlong = code < least;
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  // These codes are well-formed UTF-8, but a terminal may obey them: 0x9b can start a control
  // sequence just as ESC [ does.
  const bool c1_control = code < 0xa0;  // 0x80 to 0x9f
  return overlong || surrogate || c1_control || code > 0x10ffff ? 0 : length;
}

}  // namespace

std::string printable_text(std::string_view raw) {
  while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    // ASCII is settled here; its control characters and 0x7f fall through to printable_sequence,
    // which returns 0 for them.
    if (byte >= 0x20 && byte < 0x7f) {
      text += raw[i++];
      continue;
    }
    const std::size_t length = printable_sequence(raw.substr(i));
    // Only one byte is given up, so reading resumes at the very next one: 0xe2 followed by 'A'
    // becomes "?A" and the letter is kept.
    if (length == 0) {
      text += '?';
      ++i;
    } else {
      text.append(raw.substr(i, length));
      i += length;
    }
  }
  return text;
}

bool device_name_less(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Runs of digits are compared as whole numbers, but only where both names have one at this
    // point; otherwise the characters decide.
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t i_end = i;
      std::size_t j_end = j;
      while (i_end < a.size() && is_digit(a[i_end])) ++i_end;
      while (j_end < b.size() && is_digit(b[j_end])) ++j_end;
      // The numbers stay text, so a run of any length cannot overflow. Without leading zeros the
      // shorter run is the smaller number: "2" comes before "10" because 1 < 2. At equal length,
      // text order is number order.
      std::string_view x = std::string_view(a).substr(i, i_end - i);
      std::string_view y = std::string_view(b).substr(j, j_end - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // One name is used up here, and the one with less left comes first: "ttyS" before "ttyS0".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  // Names that differ only in leading zeros get this far, such as "COM01" and "COM1". Comparing
  // them as plain text keeps different names from counting as equal, so sorting gives them a fixed
  // order.
  return a < b;
}

}  // namespace tuflash
