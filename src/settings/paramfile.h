// The parameter file reader.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"
#include "settings/run_state.h"

namespace tuflash {

// Where and why a parameter file was refused, for reports beyond the screen message (the
// messages name neither).
struct ParamFault {
  std::string file;  // the name opened ("" when PARFILE gave none)
  int line = 0;      // 1 for the first line; 0 when the file as a whole is refused
  std::string text;  // the refused line as read
  std::string what;  // what is wrong with it
};

// Reads the parameter file named after PARFILE (extension DAT) into the run state:
// 0 when read and the four line settings were given, -1 with ERR 16, 17, 23 or 36, and
// where and why in `*fault` when given. ESC on `keys` stops the reading (message 36).
std::int16_t paramtext(Host& keys, RunState& rs, ParamFault* fault = nullptr);

// Reads `file_bytes` as the contents of a parameter file (DOS text: CR dropped, 0x1A ends
// it), exactly as paramtext reads the file it opens; PARFILE is not looked at. For tests
// and the fuzzer.
std::int16_t paramtext_bytes(Host& keys, RunState& rs, std::string_view file_bytes,
                             ParamFault* fault = nullptr);

}  // namespace tuflash
