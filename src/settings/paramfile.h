// The parameter file reader.
#pragma once

#include <cstdint>

namespace tuflash {

// Reads the parameter file named after PARFILE (extension DAT) into the run state:
// 0 when read and the four line settings were given, -1 with ERR 16, 17, 23 or 36.
std::int16_t paramtext();

}  // namespace tuflash
