// The simulated T/U's flash memory (see flash.h).
#include "sim/flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>

namespace tuflash::sim {

void Flash::program(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  if (address >= kSize) return;
  const std::size_t room = kSize - address;
  std::copy_n(data, std::min(n, room), bytes_.begin() + address);
}

void Flash::erase(std::uint32_t address, std::uint16_t operand) {
  if (address >= kSize) return;
  // 64-bit: 0xFFFF units of 4096 bytes overflow nothing, and the end is clipped.
  const std::uint64_t end =
      std::min<std::uint64_t>(kSize, std::uint64_t{address} + std::uint64_t{operand} * kEraseUnit);
  std::fill(bytes_.begin() + address, bytes_.begin() + static_cast<std::ptrdiff_t>(end), kErased);
}

void Flash::erase_all() { std::fill(bytes_.begin(), bytes_.end(), kErased); }

std::uint32_t Flash::full_sum() const {
  return std::accumulate(bytes_.begin(), bytes_.end(), std::uint32_t{0},
                         [](std::uint32_t sum, std::uint8_t b) { return sum + b; });
}

bool Flash::load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  in.read(reinterpret_cast<char*>(bytes_.data()), kSize);
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return true;
}

bool Flash::save(const std::string& path, std::string* error) const {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      if (error) *error = "cannot create " + temp + ": " + std::strerror(errno);
      return false;
    }
    out.write(reinterpret_cast<const char*>(bytes_.data()), kSize);
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + temp;
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace tuflash::sim
