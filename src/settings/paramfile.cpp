// The parameter file reader. The file is DOS text, one setting per line ("20:9600"), and is
// read once before the serial line is opened; any line the reader cannot take refuses the
// whole file, since a half-understood set of line settings would drive the T/U wrongly.
// The numbers are read the way the formatted-input conversions read them (white space
// skipped, a sign, digits up to the first character that cannot belong, nothing stored when
// no digit comes), but by hand: the C library's forms that DOS never had (hexadecimal
// fractions, "inf", "nan") and its locale stay out, and a number too wide for its field is
// refused instead of wrapping round into range.
#include "settings/paramfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "host/dos_name.h"
#include "host/host.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

constexpr int kCtrlZ = 0x1A;

// Message codes the reader leaves in ERR.
constexpr std::int16_t kNoFile = 16;
constexpr std::int16_t kBadLine = 17;
constexpr std::int16_t kLinesMissingOrRepeated = 23;
constexpr std::int16_t kCancelled = 36;

constexpr std::size_t kLineBuffer = 256;  // 255 characters and the line end
constexpr std::size_t kPathChars = 65;    // EDITFILE, FILENAME, HEXDRV without the terminator
constexpr std::size_t kHexBaseChars = 8;  // a HEXFILE entry is the base name and ".HEX"
constexpr std::size_t kNameScan = 9;      // PARFILE characters searched for the '.'

constexpr int kEnd = -1;
constexpr int kReadError = -2;

// One byte at a time from wherever the file's bytes are: 0 to 255, kEnd or kReadError.
class RawBytes {
 public:
  virtual ~RawBytes() = default;
  virtual int get() = 0;
};

class FileBytes final : public RawBytes {
 public:
  explicit FileBytes(std::FILE* file) : file_(file) {}
  int get() override {
    const int c = std::getc(file_);
    if (c != EOF) return c;
    return std::ferror(file_) ? kReadError : kEnd;
  }

 private:
  std::FILE* file_;
};

class MemoryBytes final : public RawBytes {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  int get() override {
    if (pos_ == bytes_.size()) return kEnd;
    return static_cast<unsigned char>(bytes_[pos_++]);
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// DOS text mode on top of the raw bytes: CR is dropped, Ctrl-Z ends the file for good.
class DosText {
 public:
  explicit DosText(RawBytes& raw) : raw_(raw) {}
  int get() {
    if (ended_) return kEnd;
    for (;;) {
      const int c = raw_.get();
      if (c == '\r') continue;
      if (c == kCtrlZ || c == kEnd) {
        ended_ = true;
        return kEnd;
      }
      return c;
    }
  }

 private:
  RawBytes& raw_;
  bool ended_ = false;
};

enum class LineEnd { kLineFeed, kEndInside, kEndAtStart, kError };

// Reads one line into `buf`; `length` is the number of characters before the line end.
LineEnd read_line(DosText& in, std::array<char, kLineBuffer>& buf, std::size_t& length) {
  std::size_t pos = 0;
  bool any = false;
  for (;;) {
    const int c = in.get();
    if (c == kReadError) return LineEnd::kError;
    if (c == kEnd) {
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
  float value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  if (result.ec != std::errc()) return Scan::kTooWide;  // beyond a float, either way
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

template <class T>
bool in_range(T value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

// Reads a decimal value into `field` and tests its range; false refuses the line.
template <class T>
bool decimal_setting(std::string_view value, T& field, std::int64_t low, std::int64_t high) {
  std::size_t pos = 0;
  if (scan_decimal(value, pos, field) == Scan::kTooWide) return false;
  return in_range(field, low, high);
}

// --- codes --------------------------------------------------------------------------------

// How many lines of `code` the file may hold; 0 for a code that is not a setting.
int line_limit(int code) {
  switch (code) {
    case 20:
    case 21:
    case 22:
    case 23:
    case 30:
    case 31:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 61:
    case 70:
    case 71:
      return 1;
    case 60:
    case 62:
    case 63:
    case 72:
      return 8;
    default:
      return 0;
  }
}

std::int32_t* time_setting(int code) {
  switch (code) {
    case 31:
      return &rs.TXDELY;
    case 50:
      return &rs.ACKTIME;
    case 51:
      return &rs.ENDTIME;
    case 52:
      return &rs.SECTTIME;
    case 53:
      return &rs.CLRTIME;
    case 54:
      return &rs.CHKTIME;
    default:
      return nullptr;
  }
}

void copy_text(std::string_view text, std::string_view suffix, char* field, std::size_t size) {
  std::snprintf(field, size, "%.*s%.*s", static_cast<int>(text.size()), text.data(),
                static_cast<int>(suffix.size()), suffix.data());
}

// Takes the value of one parameter line: 0, or the message code that refuses the file.
std::int16_t take_setting(int code, std::string_view value) {
  const int limit = line_limit(code);
  if (limit == 0) return kBadLine;
  if (code_count(code) >= limit) return kLinesMissingOrRepeated;

  const bool area = code == 61 || code == 62 || code == 63;
  const auto spaces = std::count(value.begin(), value.end(), ' ');
  if (spaces != ((code == 62 || code == 63) ? 1 : 0)) return kBadLine;
  // The text fields end at a zero byte, so a name holding one could not be kept whole; a
  // number simply ends there, as at any other character that cannot belong to it.
  const bool text = code == 60 || code == 70 || code == 71;
  if (text && value.find('\0') != std::string_view::npos) return kBadLine;
  // The line limits keep the list within its 17 entries; a reader started on a list that
  // was not cleared must still not write past it.
  if (area && rs.SCW_CNT >= kAreaEntries) return kLinesMissingOrRepeated;

  switch (code) {
    case 20:
      if (!decimal_setting(value, rs.BAUDRATE, 75, 115200)) return kBadLine;
      break;
    case 21:
      if (!decimal_setting(value, rs.PARITY, 0, 2)) return kBadLine;
      if (rs.PARITY == 2) rs.PARITY = 3;  // even parity in the line-control byte
      break;
    case 22: {
      std::size_t pos = 0;
      if (scan_float(value, pos, rs.STOPBIT) == Scan::kTooWide) return kBadLine;
      if (rs.STOPBIT != 1.0f && rs.STOPBIT != 1.5f && rs.STOPBIT != 2.0f) return kBadLine;
      break;
    }
    case 23:
      if (!decimal_setting(value, rs.BITLENGTH, 5, 8)) return kBadLine;
      rs.BITLENGTH = static_cast<std::int16_t>(rs.BITLENGTH - 5);
      break;
    case 30:
      if (!decimal_setting(value, rs.TXTIME, 1, 1000)) return kBadLine;
      break;
    case 31:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
      if (!decimal_setting(value, *time_setting(code), 1, 1800000)) return kBadLine;
      break;
    case 60: {
      if (value.size() > kHexBaseChars) return kBadLine;
      DosName& entry = rs.HEXFILE[code_count(60)];
      copy_text(value, ".HEX", entry.data(), entry.size());
      break;
    }
    case 61: {
      tg_cw& entry = rs.SCW_ADR[rs.SCW_CNT];
      if (!decimal_setting(value, entry.cw_adr1, 1, 7)) return kBadLine;
      break;
    }
    case 62: {
      tg_cw& entry = rs.SCW_ADR[rs.SCW_CNT];
      if (scan_hex_pair(value, entry) == Scan::kTooWide) return kBadLine;
      if (!in_range(entry.cw_adr1, 0, 0x1FFFFF) || !in_range(entry.cw_adr2, 1, 0xFFFF)) {
        return kBadLine;
      }
      break;
    }
    case 63: {
      tg_cw& entry = rs.SCW_ADR[rs.SCW_CNT];
      if (scan_hex_pair(value, entry) == Scan::kTooWide) return kBadLine;
      if (!in_range(entry.cw_adr1, 0, 0x1FFFFF) || !in_range(entry.cw_adr2, 0, 0x1FFFFF) ||
          entry.cw_adr1 >= entry.cw_adr2) {
        return kBadLine;
      }
      break;
    }
    case 70:
      if (value.size() > kPathChars) return kBadLine;
      copy_text(value, "", rs.EDITFILE.data(), rs.EDITFILE.size());
      copy_text(value, "", rs.FILENAME.data(), rs.FILENAME.size());
      break;
    case 71:
      if (value.size() > kPathChars) return kBadLine;
      copy_text(value, "", rs.HEXDRV.data(), rs.HEXDRV.size());
      break;
    case 72: {
      std::size_t pos = 0;
      if (scan_hex(value, pos, rs.FULLCHKSUM) == Scan::kTooWide) return kBadLine;
      break;
    }
  }

  ++code_count(code);
  if (area) {
    rs.SCW_ADR[rs.SCW_CNT].cw_scw = static_cast<std::uint8_t>(code - 60);
    ++rs.SCW_CNT;
  }
  return 0;
}

// Checks the shape of a parameter line and takes its setting: 0 or a message code.
std::int16_t take_line(std::string_view line) {
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || line[2] != ':') {
    return kBadLine;
  }
  const std::string_view value = line.substr(3);
  if (value.empty()) return kBadLine;
  return take_setting((line[0] - '0') * 10 + (line[1] - '0'), value);
}

// Reads every line: 0, or the message code that refuses the file.
std::int16_t read_parameters(DosText& in) {
  std::array<char, kLineBuffer> buf{};
  for (bool first_line = true;; first_line = false) {
    // The operator may give up on a slow floppy; other keys are not for us.
    if (esc_pressed()) return kCancelled;

    std::size_t length = 0;
    const LineEnd end = read_line(in, buf, length);
    if (end == LineEnd::kError) return kNoFile;
    if (end != LineEnd::kLineFeed && first_line) return kLinesMissingOrRepeated;
    if (end == LineEnd::kEndAtStart) break;

    const std::string_view line(buf.data(), length);
    if (!line.empty() && line[0] != '#') {
      const std::int16_t code = take_line(line);
      if (code != 0) return code;
    }
    if (end == LineEnd::kEndInside) break;
  }
  for (int code = 20; code <= 23; ++code) {
    if (code_count(code) == 0) return kLinesMissingOrRepeated;
  }
  return 0;
}

// PARFILE with ".DAT" in place of its extension; false when no '.' stands among its first
// nine characters, so that the base name keeps to the eight characters DOS allows.
bool parameter_file_name(std::string& name) {
  for (std::size_t i = 0; i < kNameScan; ++i) {
    const char c = rs.PARFILE[i];
    if (c == '\0') return false;
    if (c == '.') {
      name.assign(rs.PARFILE.data(), i);
      name += ".DAT";
      return true;
    }
  }
  return false;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::int16_t paramtext() {
  std::string name;
  if (!parameter_file_name(name)) return outcome(kNoFile);
  std::int16_t message = 0;
  {
    std::unique_ptr<std::FILE, FileCloser> file(dos_fopen(name, "rb"));
    if (!file) return outcome(kNoFile);
    FileBytes raw(file.get());
    DosText text(raw);
    message = read_parameters(text);
  }  // closed before the outcome is reported, whichever it is
  return outcome(message);
}

std::int16_t paramtext_bytes(std::string_view file_bytes) {
  MemoryBytes raw(file_bytes);
  DosText text(raw);
  return outcome(read_parameters(text));
}

}  // namespace tuflash
