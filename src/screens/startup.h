// The run from start-up to shut-down around the start menu loop: the start-up message, the
// defaults, the parameter file, the line, the loop, and every way out. What depends on the
// machine (which device plays COM1, the terminal) is passed in by main, which picks and
// installs the host first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protocol/unit.h"

namespace tuflash {

// Exit statuses of the program.
inline constexpr int kExitEnd = 0;            // the operator chose END
inline constexpr int kExitUsage = 2;          // bad options, or not exactly one PARFILE
inline constexpr int kExitParameterFile = 3;  // the parameter file was refused
inline constexpr int kExitInputEnded = 4;     // standard input ended
inline constexpr int kExitDevice = 5;         // the serial device could not be opened

struct Platform {
  // Opens the serial device (or starts the simulated T/U and opens its line); false with a
  // message for standard error in `*error`. Called once the parameter file has been read.
  std::function<bool(std::string* error)> open_line;
  // Gives the terminal back as it was found (before an error goes to standard error and at
  // the end of the run); may be called more than once.
  std::function<void()> restore_terminal;
  // Set: runs in place of the start menu loop (--run) and gives the exit status.
  std::function<int(Unit& unit)> run;
  // False: the line is not opened (a run of item 5 alone needs none).
  bool needs_line = true;
};

// Exactly one positional argument is the parameter file: PARFILE takes the first 12
// characters of what follows its last '/', and a directory in front becomes the current
// directory, so that drive letters, relative names and the Check-Sum file mean it. PARFILE
// stays empty (message 16 follows) with no argument, several, or a directory that cannot
// be entered.
void take_parfile(RunState& rs, const std::vector<std::string>& positional);

// Runs the program with these positional arguments and returns its exit status.
int run_tuflash(Unit& unit, const std::vector<std::string>& positional, const Platform& platform);

}  // namespace tuflash
