// The command line of `tusim`, the simulated T/U on a pseudo-terminal: which faults to
// play, which image to start from and where to save the flash. Parsed apart from main so
// the fault syntax can be tested without a process.
#pragma once

#include <string>
#include <vector>

#include "sim/responder.h"

namespace tuflash::sim {

struct TusimOptions {
  SimConfig config;
  std::string dump_file;  // the 2-Mbyte image, after every Write-Completion and erase, and at exit
  std::string load_file;  // initial flash content
  bool exit_on_eof = false;  // also end when standard input ends
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. False with the reason in `*error`.
bool parse_tusim_options(const std::vector<std::string>& args, TusimOptions* options,
                         std::string* error);

extern const char kTusimUsage[];

}  // namespace tuflash::sim
