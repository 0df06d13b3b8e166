// Serial numbers in a unit's image (see serial_number.h).
#include "store/serial_number.h"

#include <charconv>
#include <string>

namespace tuflash::store {

namespace {

// The longest field: 19 decimal digits fit 64 bits, as do 8 binary bytes.
constexpr int kMaxLength = 19;

// True only when the whole text is a number: "7x" stops short of the end, a value over 64 bits
// sets `ec`, and "0x" alone is empty once its prefix is gone.
bool parse_number(std::string_view text, int base, std::uint64_t* value) {
  if (base == 16 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// `*error` gets the general usage text first, so a plain `return false` already has its message;
// some checks replace it with a closer one, and success clears it. `*spec` is filled in step by
// step, so after a failure it may be partly changed.
bool parse_serial_spec(std::string_view text, SerialSpec* spec, std::string* error) {
  std::vector<std::string_view> parts;
  // Empty parts are kept, so "10::bcd" gives three parts and fails on its empty LEN rather than
  // shifting FORMAT into its place.
  for (std::size_t pos = 0;;) {
    const std::size_t colon = text.find(':', pos);
    parts.push_back(text.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  const std::string given(text);
  *error = "--serial takes ADDR:LEN:FORMAT[:FIRST] (FORMAT hex-le, hex-be, bcd or ascii), not '" +
           given + "'";
  if (parts.size() < 3 || parts.size() > 4) return false;
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  if (!parse_number(parts[0], 16, &address) || address > 0x1FFFFF) {
    *error = "--serial: ADDR is a hexadecimal flash address up to 1FFFFF, not '" +
             std::string(parts[0]) + "'";
    return false;
  }
  if (!parse_number(parts[1], 10, &length) || length < 1 || length > kMaxLength) return false;
  const std::string_view format = parts[2];
  if (format == "hex-le") {
    spec->format = SerialFormat::kHexLe;
  } else if (format == "hex-be") {
    spec->format = SerialFormat::kHexBe;
  } else if (format == "bcd") {
    spec->format = SerialFormat::kBcd;
  } else if (format == "ascii") {
    spec->format = SerialFormat::kAscii;
  } else {
    return false;
  }
  if ((spec->format == SerialFormat::kHexLe || spec->format == SerialFormat::kHexBe) &&
      length > 8) {
    *error = "--serial: a hex-le or hex-be number takes 1 to 8 bytes";
    return false;
  }
  // Nine bytes hold 18 digits; ten would hold 20, more than 64 bits can count through.
  if (spec->format == SerialFormat::kBcd && length > 9) {
    *error = "--serial: a bcd number takes 1 to 9 bytes";
    return false;
  }
  spec->address = static_cast<std::uint32_t>(address);
  spec->length = static_cast<int>(length);
  spec->first = 1;
  if (parts.size() == 4 && !parse_number(parts[3], 10, &spec->first)) return false;
  // This comes last because serial_capacity() reads the format and length just stored.
  // "10:1:hex-le:256" fails here, as one byte ends at 255.
  if (spec->first > serial_capacity(*spec)) {
    *error = "--serial: FIRST " + std::to_string(spec->first) + " does not fit in " +
             std::to_string(spec->length) + " bytes of " + std::string(format);
    return false;
  }
  error->clear();
  return true;
}

std::uint64_t serial_capacity(const SerialSpec& spec) {
  switch (spec.format) {
    case SerialFormat::kHexLe:
    case SerialFormat::kHexBe:
      // Eight bytes are a case of their own because shifting a 64-bit value by 64 is undefined.
      // Two bytes give 65536 - 1 = 65535.
      return spec.length >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * spec.length)) - 1;
    case SerialFormat::kBcd:
    case SerialFormat::kAscii: {
      const int digits = spec.format == SerialFormat::kBcd ? 2 * spec.length : spec.length;
      std::uint64_t capacity = 0;
      // Each round appends a 9, so three digits give 999. It stops at 19 nines, since 20 would
      // overflow 64 bits.
      for (int i = 0; i < digits && i < 19; ++i) capacity = capacity * 10 + 9;
      return capacity;
    }
  }
  return 0;
}

// A number that does not fit returns before `*bytes` is touched; otherwise its old content is
// replaced by exactly LEN bytes.
bool encode_serial(const SerialSpec& spec, std::uint64_t number, std::vector<std::uint8_t>* bytes) {
  if (number > serial_capacity(spec)) return false;
  const auto n = static_cast<std::size_t>(spec.length);
  bytes->assign(n, 0);
  switch (spec.format) {
    case SerialFormat::kHexLe:
      // The shift must stay below 64, which holds for the lengths up to 8 that parse_serial_spec()
      // lets through for the binary formats.
      for (std::size_t i = 0; i < n; ++i)
        (*bytes)[i] = static_cast<std::uint8_t>(number >> (8 * i));
      break;
    case SerialFormat::kHexBe:
      for (std::size_t i = 0; i < n; ++i)
        (*bytes)[n - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
      break;
    case SerialFormat::kBcd:
      // Digits come off the right end in pairs, filling the bytes from the last: 12345 in three
      // bytes gives 0x45, 0x23, then 0x01.
      for (std::size_t i = 0; i < n; ++i) {
        const auto low = static_cast<std::uint8_t>(number % 10);
        number /= 10;
        const auto high = static_cast<std::uint8_t>(number % 10);
        number /= 10;
        (*bytes)[n - 1 - i] = static_cast<std::uint8_t>(high << 4 | low);
      }
      break;
    case SerialFormat::kAscii:
      // Once the digits run out `number` is 0, so the remaining bytes on the left become '0'.
      for (std::size_t i = 0; i < n; ++i) {
        (*bytes)[n - 1 - i] = static_cast<std::uint8_t>('0' + number % 10);
        number /= 10;
      }
      break;
  }
  return true;
}

}  // namespace tuflash::store
