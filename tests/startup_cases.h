// Start-up cases that the end-to-end tests of the Linux program and those of tuflash.exe
// under wine share: the parameter files and command lines refused before the line is
// touched, and the ways a file name ends.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace tuflash::e2e {

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* content;  // of TEST.DAT
  const char* message;
  int status = 3;  // 2 when the arguments did not give exactly one parameter file
};

// Test logs name a case rather than show its bytes.
inline void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<RefusedCase> refused_parameter_files() {
  return {
      {"NoArgument", {}, kRequiredSettings, "Parameter file not found.", 2},
      {"TwoArguments", {"TEST.DAT", "TEST.DAT"}, kRequiredSettings, "Parameter file not found.", 2},
      {"MissingDirectory", {"nowhere/TEST.DAT"}, kRequiredSettings, "Parameter file not found."},
      {"LongArgument", {std::string(300, 'A')}, kRequiredSettings, "Parameter file not found."},
      {"MissingFile", {"OTHER.DAT"}, kRequiredSettings, "Make a parameter file."},
      {"WrongLine",
       {"TEST.DAT"},
       "20:9600\n21:0\n22:1\n23:8\n99:1\n",
       "Wrong description with parameter(s) or value range(s).\r\nRewrite correctly."},
      {"RequiredMissing", {"TEST.DAT"}, "20:9600\n21:0\n22:1\n", "Parameter file data is wrong."},
  };
}

// A parameter file named with the drive letter of the disk it was written for: a drive that
// names no drive here stands for the current directory, so X.DAT there is read, and the
// menu shows the name as given.
struct DriveNamedFile {
  const char* arg;
  const char* shown;  // in "4. Flash Memory Writer[...]"
};

inline constexpr DriveNamedFile kDriveNamedParameterFiles[] = {
    {"a:\\X.DAT", "a:\\X.DAT"},
    {"A:X.D", "A:X.D"},
};

// A file name ended by an Enter typed right behind the selection, before the prompt is up,
// or by a line feed (Ctrl-J, or a script's "\n").
struct FileNameEnding {
  const char* selection;
  const char* name_keys;  // typed once the prompt is up; null: all typed with the selection
  const char* shown;
};

inline constexpr FileNameEnding kFileNameEndings[] = {
    {"4\r\r", nullptr, "Writing to Flash Memory.[a:\\CHAR]"},
    {"4\n", "NAME.BIN\n", "Writing to Flash Memory.[NAME.BIN]"},
};

}  // namespace tuflash::e2e
