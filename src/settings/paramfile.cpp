// The parameter file reader. The file is DOS text, one setting per line ("20:9600"), and is
// read once before the serial line is opened; any line the reader cannot take refuses the
// whole file, since a half-understood set of line settings would drive the T/U wrongly.
// The numbers are read the way the formatted-input conversions read them (white space
// skipped, a sign, digits up to the first character that cannot belong, nothing stored when
// no digit comes), but by hand: the C library's forms that DOS never had (hexadecimal
// fractions, "inf", "nan") and its locale stay out, and a number too wide for its field is
// refused instead of wrapping round into range.
#include "settings/paramfile.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "base/dos_name.h"
#include "base/dos_text.h"
#include "base/unique_fd.h"
#include "host/host.h"
#include "settings/message_code.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

constexpr std::size_t kLineBuffer = 256;  // 255 characters and the line end
constexpr std::size_t kPathChars = 65;    // EDITFILE, FILENAME, HEXDRV without the terminator
constexpr std::size_t kHexBaseChars = 8;  // a HEXFILE entry is the base name and ".HEX"

enum class LineEnd { kLineFeed, kEndInside, kEndAtStart, kError };

// Reads one line into `buf`; `length` is the number of characters before the line end.
LineEnd read_line(DosText& in, std::array<char, kLineBuffer>& buf, std::size_t& length) {
  std::size_t pos = 0;
  bool any = false;
  for (;;) {
    const int c = in.get();
    if (c == '\r') continue;  // text mode drops CR
    if (c == DosText::kError) return LineEnd::kError;
    if (c == DosText::kEnd) {
      length = pos;
      return any ? LineEnd::kEndInside : LineEnd::kEndAtStart;
    }
    any = true;
    buf[pos] = static_cast<char>(c);
    if (c == '\n') {
      length = pos;
      return LineEnd::kLineFeed;
    }
    // A line too long for the buffer goes on from the second byte, so the first character,
    // which tells a comment from a setting, stays; the line is judged as it then stands.
    if (++pos == kLineBuffer) pos = 1;
  }
}

// --- numbers ------------------------------------------------------------------------------

enum class Scan { kNoDigits, kRead, kTooWide };

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Magnitudes stop growing here: far beyond every field, and far from overflowing.
constexpr std::uint64_t kMagnitudeCap = std::uint64_t{1} << 40;

std::size_t skip_space_and_sign(std::string_view s, std::size_t pos, bool& negative) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  return pos;
}

// "%d" and "%ld": a decimal number into a signed field of type T.
template <class T>
Scan scan_decimal(std::string_view s, std::size_t& pos, T& field) {
  bool negative = false;
  std::size_t i = skip_space_and_sign(s, pos, negative);
  const std::size_t first_digit = i;
  std::uint64_t magnitude = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (magnitude < kMagnitudeCap) magnitude = magnitude * 10 + static_cast<unsigned>(s[i] - '0');
  }
  if (i == first_digit) return Scan::kNoDigits;
  pos = i;
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    return Scan::kTooWide;
  }
  field = static_cast<T>(value);
  return Scan::kRead;
}

// "%lx": a hexadecimal number of up to 32 bits, "0x" allowed in front; a minus sign negates
// it modulo 2^32, as the unsigned conversion does.
Scan scan_hex(std::string_view s, std::size_t& pos, std::uint32_t& field) {
  bool negative = false;
  std::size_t i = skip_space_and_sign(s, pos, negative);
  if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      hex_value(s[i + 2]) >= 0) {
    i += 2;
  }
  const std::size_t first_digit = i;
  std::uint64_t magnitude = 0;
  for (; i < s.size() && hex_value(s[i]) >= 0; ++i) {
    if (magnitude < kMagnitudeCap) magnitude = magnitude * 16 + hex_value(s[i]);
  }
  if (i == first_digit) return Scan::kNoDigits;
  pos = i;
  if (magnitude > std::numeric_limits<std::uint32_t>::max()) return Scan::kTooWide;
  const auto value = static_cast<std::uint32_t>(magnitude);
  field = negative ? 0u - value : value;
  return Scan::kRead;
}

// "%f": digits, an optional fraction and an optional exponent, rounded to a float once.
Scan scan_float(std::string_view s, std::size_t& pos, float& field) {
  bool negative = false;
  std::size_t i = skip_space_and_sign(s, pos, negative);
  std::string number;
  std::size_t digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i, ++digits) number += s[i];
  if (number.empty()) number.push_back('0');
  number += '.';
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]); ++i, ++digits) number += s[i];
  }
  if (digits == 0) return Scan::kNoDigits;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent counts only when a digit follows; "1e" is the number 1.
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    if (j < s.size() && is_digit(s[j])) {
      for (; j < s.size() && is_digit(s[j]); ++j) exponent += s[j];
      number += exponent;
      i = j;
    }
  }
  pos = i;
  // Beyond a float, either way: too large, or so small that nothing but 0 is left. A value
  // below the normal floats that is still there is kept. The number is plain digits, a
  // point and an exponent by now, and the program never changes LC_NUMERIC from "C".
  errno = 0;
  const float value = std::strtof(number.c_str(), nullptr);
  if (errno == ERANGE && (value == 0 || value == std::numeric_limits<float>::infinity())) {
    return Scan::kTooWide;
  }
  field = negative ? -value : value;
  return Scan::kRead;
}

// "%lx %lx" into an area entry. The second number is read only after the first; the blank
// between them skips any white space, which scan_hex does anyway.
Scan scan_hex_pair(std::string_view s, tg_cw& entry) {
  std::size_t pos = 0;
  std::uint32_t value = 0;
  const Scan first = scan_hex(s, pos, value);
  if (first != Scan::kRead) return first;
  entry.cw_adr1 = static_cast<std::int32_t>(value);
  const Scan second = scan_hex(s, pos, value);
  if (second == Scan::kTooWide) return second;
  if (second == Scan::kRead) entry.cw_adr2 = static_cast<std::int32_t>(value);
  return Scan::kRead;
}

// The values a number may take, both ends included.
struct Bounds {
  std::int64_t low;
  std::int64_t high;
};

template <class T>
bool in_range(T value, Bounds bounds) {
  return value >= bounds.low && value <= bounds.high;
}

// Reads a decimal value into `field` and tests its range; false refuses the line.
template <class T>
bool decimal_setting(std::string_view value, T& field, Bounds bounds) {
  std::size_t pos = 0;
  if (scan_decimal(value, pos, field) == Scan::kTooWide) return false;
  return in_range(field, bounds);
}

// --- codes --------------------------------------------------------------------------------

// How a line's value is taken: the conversion, the field it goes into and what the field
// may then hold. A conversion stores into the field before its bounds are tested, and a
// value refused there stays in the field; the file is refused as a whole anyway.

// "%d" or "%ld" into a number of the run state. `then`, when given, turns an accepted value
// into the form the line-control byte wants.
template <class T>
struct Decimal {
  T RunState::*field;
  Bounds bounds;
  void (*then)(RunState&);
};

template <class T>
constexpr Decimal<T> decimal(T RunState::*field, std::int64_t low, std::int64_t high,
                             void (*then)(RunState&) = nullptr) {
  return {field, {low, high}, then};
}

// "%f", and the value must be one of `choices`.
struct Float {
  float RunState::*field;
  std::array<float, 3> choices;
};

// "%lx", any 32-bit value.
struct Hex {
  std::uint32_t RunState::*field;
};

// The sector-size code of an area command, "%d" into cw_adr1 of the next SCW_ADR entry,
// which gets `command` as its cw_scw.
struct AreaSize {
  std::uint8_t command;
  Bounds code;
};

// The two numbers of an area command, "%lx %lx" into cw_adr1 and cw_adr2 of the next
// SCW_ADR entry, which gets `command` as its cw_scw. The value holds one blank, between them.
struct AreaPair {
  std::uint8_t command;
  Bounds first;
  Bounds second;
  bool first_below_second;
};

// A HEX file's base name of up to eight characters, into the next entry of `field` with
// ".HEX" after it.
struct HexName {
  std::array<DosName, kHexFiles> RunState::*field;
};

// A path of up to 65 characters, into `field` and, when given, into `also`.
struct Path {
  DosPath RunState::*field;
  DosPath RunState::*also = nullptr;
};

using Take = std::variant<Decimal<std::int16_t>, Decimal<std::int32_t>, Float, Hex, AreaSize,
                          AreaPair, HexName, Path>;

enum class Need { kOptional, kRequired };

struct Setting {
  int code;
  int lines;  // how many lines of the code a file may hold
  Need need;  // a file without a line of a required code is refused
  Take take;
};

// The line-control byte codes even parity as 3.
void even_parity_as_three(RunState& rs) {
  if (rs.PARITY == 2) rs.PARITY = 3;
}

// The line-control byte counts data bits from five.
void data_bits_from_five(RunState& rs) {
  rs.BITLENGTH = static_cast<std::int16_t>(rs.BITLENGTH - 5);
}

constexpr std::int64_t kLongestTime = 1800000;  // ticks, about half an hour
constexpr Bounds kFlashAddress{0, 0x1FFFFF};

// Every code a parameter file may hold. Rows with a line limit of 8 fill lists.
// clang-format off
constexpr Setting kSettings[] = {
  // The serial line.
  {20, 1, Need::kRequired, decimal(&RunState::BAUDRATE, 75, 115200)},
  {21, 1, Need::kRequired, decimal(&RunState::PARITY, 0, 2, even_parity_as_three)},
  {22, 1, Need::kRequired, Float{&RunState::STOPBIT, {1.0f, 1.5f, 2.0f}}},
  {23, 1, Need::kRequired, decimal(&RunState::BITLENGTH, 5, 8, data_bits_from_five)},
  // Times, in ticks.
  {30, 1, Need::kOptional, decimal(&RunState::TXTIME, 1, 1000)},
  {31, 1, Need::kOptional, decimal(&RunState::TXDELY, 1, kLongestTime)},
  {50, 1, Need::kOptional, decimal(&RunState::ACKTIME, 1, kLongestTime)},
  {51, 1, Need::kOptional, decimal(&RunState::ENDTIME, 1, kLongestTime)},
  {52, 1, Need::kOptional, decimal(&RunState::SECTTIME, 1, kLongestTime)},
  {53, 1, Need::kOptional, decimal(&RunState::CLRTIME, 1, kLongestTime)},
  {54, 1, Need::kOptional, decimal(&RunState::CHKTIME, 1, kLongestTime)},
  // HEX files and the area command list: sector size, block erase, block write.
  {60, 8, Need::kOptional, HexName{&RunState::HEXFILE}},
  {61, 1, Need::kOptional, AreaSize{1, {1, 7}}},
  {62, 8, Need::kOptional, AreaPair{2, kFlashAddress, {1, 0xFFFF}, false}},
  {63, 8, Need::kOptional, AreaPair{3, kFlashAddress, kFlashAddress, true}},
  // The Write-Data file (EDITFILE, and FILENAME until the operator types a name), the HEX
  // directory, the expected Full Check-Sum.
  {70, 1, Need::kOptional, Path{&RunState::EDITFILE, &RunState::FILENAME}},
  {71, 1, Need::kOptional, Path{&RunState::HEXDRV}},
  {72, 8, Need::kOptional, Hex{&RunState::FULLCHKSUM}},
};
// clang-format on

// The cw_scw of the SCW_ADR entry a line of this form appends, or 0 when it appends none.
constexpr std::uint8_t area_command(const Take& take) {
  if (const auto* size = std::get_if<AreaSize>(&take)) return size->command;
  if (const auto* pair = std::get_if<AreaPair>(&take)) return pair->command;
  return 0;
}

// The text fields end at a zero byte, so a name holding one could not be kept whole; a
// number simply ends there, as at any other character that cannot belong to it.
constexpr bool is_text(const Take& take) {
  return std::holds_alternative<HexName>(take) || std::holds_alternative<Path>(take);
}

// Codes are two digits and name one row each; the lists fit their tables.
constexpr bool settings_are_sound() {
  int area_lines = 0;
  for (std::size_t i = 0; i < std::size(kSettings); ++i) {
    const Setting& s = kSettings[i];
    if (s.code < 0 || s.code > 99 || s.lines < 1) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kSettings[j].code == s.code) return false;
    }
    if (std::holds_alternative<HexName>(s.take) && s.lines > kHexFiles) return false;
    if (area_command(s.take) != 0) area_lines += s.lines;
  }
  return area_lines <= kAreaEntries;
}
static_assert(settings_are_sound());

const Setting* find_setting(int code) {
  for (const Setting& s : kSettings) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

void copy_text(std::string_view text, std::string_view suffix, char* field, std::size_t size) {
  std::snprintf(field, size, "%.*s%.*s", static_cast<int>(text.size()), text.data(),
                static_cast<int>(suffix.size()), suffix.data());
}

// Each takes `value` as its form says; false refuses the line. `taken` is the number of
// lines of the code taken before this one.
template <class T>
bool take_value(RunState& rs, const Decimal<T>& how, std::string_view value, int /*taken*/) {
  if (!decimal_setting(value, rs.*how.field, how.bounds)) return false;
  if (how.then != nullptr) how.then(rs);
  return true;
}

bool take_value(RunState& rs, const Float& how, std::string_view value, int /*taken*/) {
  float& field = rs.*how.field;
  std::size_t pos = 0;
  if (scan_float(value, pos, field) == Scan::kTooWide) return false;
  return std::find(how.choices.begin(), how.choices.end(), field) != how.choices.end();
}

bool take_value(RunState& rs, const Hex& how, std::string_view value, int /*taken*/) {
  std::size_t pos = 0;
  return scan_hex(value, pos, rs.*how.field) != Scan::kTooWide;
}

bool take_value(RunState& rs, const AreaSize& how, std::string_view value, int /*taken*/) {
  return decimal_setting(value, rs.SCW_ADR[rs.SCW_CNT].cw_adr1, how.code);
}

bool take_value(RunState& rs, const AreaPair& how, std::string_view value, int /*taken*/) {
  tg_cw& entry = rs.SCW_ADR[rs.SCW_CNT];
  if (scan_hex_pair(value, entry) == Scan::kTooWide) return false;
  return in_range(entry.cw_adr1, how.first) && in_range(entry.cw_adr2, how.second) &&
         (!how.first_below_second || entry.cw_adr1 < entry.cw_adr2);
}

bool take_value(RunState& rs, const HexName& how, std::string_view value, int taken) {
  if (value.size() > kHexBaseChars) return false;
  DosName& entry = (rs.*how.field)[taken];
  copy_text(value, ".HEX", entry.data(), entry.size());
  return true;
}

bool take_value(RunState& rs, const Path& how, std::string_view value, int /*taken*/) {
  if (value.size() > kPathChars) return false;
  for (DosPath RunState::*member : {how.field, how.also}) {
    if (member == nullptr) continue;
    DosPath& field = rs.*member;
    copy_text(value, "", field.data(), field.size());
  }
  return true;
}

// What a value of this form must be, for the reason a refused line is given.
std::string accepted_form(const Take& take) {
  char text[96];
  std::visit(
      [&](const auto& how) {
        using T = std::decay_t<decltype(how)>;
        if constexpr (std::is_same_v<T, Decimal<std::int16_t>> ||
                      std::is_same_v<T, Decimal<std::int32_t>>) {
          std::snprintf(text, sizeof text, "a decimal number from %lld to %lld",
                        static_cast<long long>(how.bounds.low),
                        static_cast<long long>(how.bounds.high));
        } else if constexpr (std::is_same_v<T, Float>) {
          std::snprintf(text, sizeof text, "1, 1.5 or 2");
        } else if constexpr (std::is_same_v<T, Hex>) {
          std::snprintf(text, sizeof text, "a hexadecimal number of up to 32 bits");
        } else if constexpr (std::is_same_v<T, AreaSize>) {
          std::snprintf(text, sizeof text, "a sector-size code from %lld to %lld",
                        static_cast<long long>(how.code.low),
                        static_cast<long long>(how.code.high));
        } else if constexpr (std::is_same_v<T, AreaPair>) {
          std::snprintf(
              text, sizeof text, "two hexadecimal numbers, %llX to %llX and %llX to %llX%s",
              static_cast<long long>(how.first.low), static_cast<long long>(how.first.high),
              static_cast<long long>(how.second.low), static_cast<long long>(how.second.high),
              how.first_below_second ? ", the first below the second" : "");
        } else if constexpr (std::is_same_v<T, HexName>) {
          std::snprintf(text, sizeof text, "a base name of at most %zu characters", kHexBaseChars);
        } else {
          std::snprintf(text, sizeof text, "a path of at most %zu characters", kPathChars);
        }
      },
      take);
  return text;
}

// Takes the value of one parameter line: 0, or the message code that refuses the file with
// the reason in `*why`.
std::int16_t take_setting(RunState& rs, int code, std::string_view value, std::string* why) {
  const Setting* setting = find_setting(code);
  if (setting == nullptr) {
    *why = "no setting has this code";
    return kWrongParameterDescription;
  }
  if (code_count(rs, code) >= setting->lines) {
    *why = "code given more often than the " + std::to_string(setting->lines) + " time" +
           (setting->lines == 1 ? "" : "s") + " it may be";
    return kParameterFileDataWrong;
  }

  const std::uint8_t area = area_command(setting->take);
  const bool pair = std::holds_alternative<AreaPair>(setting->take);
  // A value holds no blank but the one between the two numbers of an area.
  const auto spaces = std::count(value.begin(), value.end(), ' ');
  if (spaces != (pair ? 1 : 0)) {
    *why = pair ? "the two numbers must stand apart by one blank" : "the value holds a blank";
    return kWrongParameterDescription;
  }
  if (is_text(setting->take) && value.find('\0') != std::string_view::npos) {
    *why = "the name holds a zero byte";
    return kWrongParameterDescription;
  }
  // The line limits keep the list within its 17 entries; a reader started on a list that
  // was not cleared must still not write past it.
  if (area != 0 && rs.SCW_CNT >= kAreaEntries) {
    *why = "the area list is full";
    return kParameterFileDataWrong;
  }

  const int taken = code_count(rs, code);
  const bool accepted =
      std::visit([&](const auto& how) { return take_value(rs, how, value, taken); }, setting->take);
  if (!accepted) {
    *why = "the value must be " + accepted_form(setting->take);
    return kWrongParameterDescription;
  }

  ++code_count(rs, code);
  if (area != 0) {
    rs.SCW_ADR[rs.SCW_CNT].cw_scw = area;
    ++rs.SCW_CNT;
  }
  return 0;
}

// Checks the shape of a parameter line and takes its setting: 0 or a message code.
std::int16_t take_line(RunState& rs, std::string_view line, std::string* why) {
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || line[2] != ':') {
    *why = "a setting is two digits, ':' and its value";
    return kWrongParameterDescription;
  }
  const std::string_view value = line.substr(3);
  if (value.empty()) {
    *why = "no value after the ':'";
    return kWrongParameterDescription;
  }
  return take_setting(rs, (line[0] - '0') * 10 + (line[1] - '0'), value, why);
}

// Reads every line: 0, or the message code that refuses the file, with where and why in
// `*fault`.
std::int16_t read_parameters(Host& keys, RunState& rs, DosText& in, ParamFault* fault) {
  std::array<char, kLineBuffer> buf{};
  int number = 0;
  for (bool first_line = true;; first_line = false) {
    ++number;
    // The operator may give up on a slow floppy; other keys are not for us.
    if (esc_pressed(keys)) {
      fault->what = "stopped with ESC";
      return kStartDiscontinued;
    }

    std::size_t length = 0;
    const LineEnd end = read_line(in, buf, length);
    if (end == LineEnd::kError) {
      fault->what = "read error";
      return kParameterFileNotFound;
    }
    if (end != LineEnd::kLineFeed && first_line) {
      fault->line = number;
      fault->what = "the file ends before its first line does";
      return kParameterFileDataWrong;
    }
    if (end == LineEnd::kEndAtStart) break;

    const std::string_view line(buf.data(), length);
    if (!line.empty() && line[0] != '#') {
      const std::int16_t code = take_line(rs, line, &fault->what);
      if (code != 0) {
        fault->line = number;
        fault->text.assign(line);
        return code;
      }
    }
    if (end == LineEnd::kEndInside) break;
  }
  for (const Setting& s : kSettings) {
    if (s.need == Need::kRequired && code_count(rs, s.code) == 0) {
      fault->what = "no line of the required code " + std::to_string(s.code);
      return kParameterFileDataWrong;
    }
  }
  return 0;
}

// PARFILE with ".DAT" in place of its extension; false when no '.' stands among its first
// nine characters, so that the base name keeps to the eight characters DOS allows.
bool parameter_file_name(RunState& rs, std::string& name) {
  const std::string_view given = field_text(rs.PARFILE);
  const std::size_t dot = dos_extension_dot(given);
  if (dot == std::string_view::npos) return false;
  name.assign(given.substr(0, dot));
  name += ".DAT";
  return true;
}

}  // namespace

std::int16_t paramtext(Host& keys, RunState& rs, ParamFault* fault) {
  ParamFault ignored;
  if (fault == nullptr) fault = &ignored;
  *fault = ParamFault{};
  std::string name;
  if (!parameter_file_name(rs, name)) {
    fault->what = "no '.' among the first nine characters of the name";
    return static_cast<std::int16_t>(outcome(rs, kParameterFileNotFound));
  }
  fault->file = name;
  std::int16_t message = 0;
  {
    UniqueFd file(dos_open(name, O_RDONLY));
    if (!file.ok()) {
      fault->what = std::strerror(errno);
      return static_cast<std::int16_t>(outcome(rs, kParameterFileNotFound));
    }
    DosText text(file.get());
    message = read_parameters(keys, rs, text, fault);
  }  // closed before the outcome is reported, whichever it is
  return static_cast<std::int16_t>(outcome(rs, message));
}

std::int16_t paramtext_bytes(Host& keys, RunState& rs, std::string_view file_bytes,
                             ParamFault* fault) {
  ParamFault ignored;
  if (fault == nullptr) fault = &ignored;
  *fault = ParamFault{};
  DosText text(file_bytes);
  return static_cast<std::int16_t>(outcome(rs, read_parameters(keys, rs, text, fault)));
}

}  // namespace tuflash
