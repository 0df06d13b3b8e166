// The parameter file reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace tuflash {

// Reads the parameter file named after PARFILE (extension DAT) into the run state:
// 0 when read and the four line settings were given, -1 with ERR 16, 17, 23 or 36.
std::int16_t paramtext();

// Reads `file_bytes` as the contents of a parameter file (DOS text: CR dropped, 0x1A ends
// it), exactly as paramtext reads the file it opens; PARFILE is not looked at. For tests
// and the fuzzer.
std::int16_t paramtext_bytes(std::string_view file_bytes);

}  // namespace tuflash
