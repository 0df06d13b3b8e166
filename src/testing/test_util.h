// Helpers shared by the unit tests: byte vectors, Intel HEX text with correct checksums,
// data patterns, and images described by where their records land.
#pragma once

#ifdef _WIN32
#include <io.h>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/run_state.h"
#include "testing/scratch_dir.h"

namespace tuflash {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMbyte = 0x100000;

// The four required lines of a parameter file: 9600 bit/s, no parity, 1 stop bit, 8 bits.
inline constexpr const char* kRequiredSettings = "20:9600\n21:0\n22:1\n23:8\n";

// How many times `what` stands in `text` (overlapping ones too).
inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// `size` bytes that look random and are the same for the same `seed` (a linear
// congruential generator, the high half of each step).
inline std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// One record with a correct checksum, without line end.
inline std::string rec(int type, unsigned offset, const Bytes& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) +
                 static_cast<unsigned>(type);
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                offset & 0xFFFF, static_cast<unsigned>(type));
  std::string s = head;
  for (std::uint8_t b : data) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    s += two;
    sum += b;
  }
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + cs;
}
inline std::string seg(unsigned segment) {
  return rec(2, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}
inline std::string data(unsigned offset, const Bytes& bytes) { return rec(0, offset, bytes); }
inline const std::string kEnd = ":00000001FF";

inline Bytes run_of(int n, int first) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

inline std::string join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

inline Bytes read_file(const std::string& path) {
  const std::string bytes = ScratchDir::read(path);
  return Bytes(bytes.begin(), bytes.end());
}

// Writes the HEX files SRC0.HEX, SRC1.HEX, ... into the current directory and names them
// in `rs`'s HEXFILE, as the parameter file would.
inline void hex_files(RunState& rs, const std::vector<std::string>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "SRC" + std::to_string(i) + ".HEX";
    ScratchDir::write(name, texts[i]);
    std::snprintf(rs.HEXFILE[i].data(), rs.HEXFILE[i].size(), "%s", name.c_str());
  }
  code_count(rs, 60) = static_cast<std::uint8_t>(texts.size());
}

// Where a record's bytes must land: byte k at segment * 16 + (offset + k) mod 0x10000.
struct Placed {
  unsigned segment;
  unsigned offset;
  Bytes bytes;
};

inline Bytes image_of(const std::vector<Placed>& placed, std::size_t size = kMbyte) {
  Bytes img(size, 0xFF);
  for (const Placed& p : placed) {
    for (std::size_t k = 0; k < p.bytes.size(); ++k) {
      img[std::size_t{p.segment} * 16 + ((p.offset + k) & 0xFFFF)] = p.bytes[k];
    }
  }
  return img;
}

// Descriptors this process has open, to show that a failing operation closed its files.
inline int open_fds() {
  int n = 0;
#ifdef _WIN32
  // The C runtime's descriptors: those that have a handle behind them. Asking about one
  // that is not open is no error here.
  const auto quiet = [](const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {};
  const _invalid_parameter_handler was = _set_invalid_parameter_handler(quiet);
  for (int fd = 0; fd < 2048; ++fd) n += _get_osfhandle(fd) != -1;
  _set_invalid_parameter_handler(was);
#else
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
#endif
  return n;
}

// A readable account of where two images first differ.
inline std::string first_difference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      char s[80];
      std::snprintf(s, sizeof s, "offset 0x%zX holds 0x%02X, expected 0x%02X", i, got[i], want[i]);
      return s;
    }
  }
  return "";
}

#define EXPECT_IMAGE(got, want) EXPECT_EQ(first_difference(got, want), "")

}  // namespace tuflash
