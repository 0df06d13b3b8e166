// A 32-bit value as the tool shows and stores it: eight upper-case hex digits ("1FCFAF51"),
// as in the report, the summaries and the record store.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tuflash {

inline std::string hex8(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08" PRIX32, value);
  return text;
}

}  // namespace tuflash
