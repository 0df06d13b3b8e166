// The simulated T/U's flash memory (see flash.h).
#include "sim/flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "base/file_io.h"
#include "base/read_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

namespace tuflash::sim {

// Holds the flash as a byte vector that stays kSize long: writing, erasing and loading change
// bytes in place and clip at the end, so full_sum() and save() cover the full 2 Mbyte whatever
// came before. An address past the end is ignored without a report.
void Flash::program(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  if (address >= kSize) return;
  const std::size_t room = kSize - address;
  std::copy_n(data, std::min(n, room), bytes_.begin() + address);
}

void Flash::erase(std::uint32_t address, std::uint16_t operand) {
  // Without this test the clipped end could lie before the start, and the fill would get a
  // reversed range.
  if (address >= kSize) return;
  // 64-bit: 0xFFFF units of 4096 bytes overflow nothing, and the end is clipped.
  const std::uint64_t end =
      std::min<std::uint64_t>(kSize, std::uint64_t{address} + std::uint64_t{operand} * kEraseUnit);
  std::fill(bytes_.begin() + address, bytes_.begin() + static_cast<std::ptrdiff_t>(end), kErased);
}

void Flash::erase_all() { std::fill(bytes_.begin(), bytes_.end(), kErased); }

std::uint32_t Flash::full_sum() const {
  // The type of the start value makes the sum 32 bits wide and unsigned, so it wraps.
  return std::accumulate(bytes_.begin(), bytes_.end(), std::uint32_t{0},
                         [](std::uint32_t sum, std::uint8_t b) { return sum + b; });
}

bool Flash::load(const std::string& path, std::string* error) {
  std::string text;
  if (!read_file(path, &text)) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The file was read completely first, so a failed read leaves the flash unchanged.
  std::copy_n(text.begin(), std::min(text.size(), bytes_.size()), bytes_.begin());
  return true;
}

bool Flash::save(const std::string& path, std::string* error) const {
  const std::string temp = path + ".tmp";
  {
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.ok()) {
      if (error) *error = "cannot create " + temp + ": " + std::strerror(errno);
      return false;
    }
    // close() is part of the test because a write error may be reported only then.
    if (!write_all(out.get(), bytes_.data(), kSize) || !out.close()) {
      if (error) *error = "cannot write " + temp + ": " + std::strerror(errno);
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built before remove(), which may change errno.
    if (error) *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace tuflash::sim
