// The pre-flight check (tuflash --check): reads the parameter file and its HEX files
// without touching the line and tells what a run would do with them, or why the file is
// refused, where the screen messages say neither. The analysis is apart from its text, so
// that tests look at findings rather than at wording.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/unit.h"
#include "settings/paramfile.h"
#include "writer/area_walk.h"

namespace tuflash {

// Exit statuses of the check; 3 (the parameter file refused) is the run's own.
inline constexpr int kCheckClean = 0;     // item 5 and a writer run use every data byte
inline constexpr int kCheckFindings = 6;  // something would be lost, misplaced or refused

// Something about HEX records that item 5 reads other than their tool chain meant. Lines
// alike are one finding: a file of 8000 records of 32 bytes gives one, not 8000.
struct HexFinding {
  enum Kind {
    kPassedOver,   // a type item 5 does not act on, which changes where data goes
    kIgnored,      // a type item 5 does not act on, without effect on the data (03, 05)
    kRefused,      // item 5 stops with message 5 here
    kChecksum,     // the record's checksum does not match (item 5 does not read it)
    kNotHex,       // characters that are not hexadecimal digits
    kMisreadType,  // the type's first digit is not 0: item 5 reads the second alone
    kLength,       // more or fewer bytes than the byte count, data and checksum make
  };
  Kind kind;
  int line;           // the first line with it, 1 for the first line of the file
  std::string what;   // about that line
  std::string alike;  // about all the lines with it ("": `what` says it)
  int last_line = 0;  // the last line with it
  unsigned lines = 1;
  // "line N: ..." or "lines F to L (N lines): ...".
  std::string text() const;
};

struct HexFileCheck {
  std::string name;        // as item 5 opens it: HEXDRV, '\', the HEXFILE entry
  std::string open_error;  // "" when the file was read
  std::map<int, unsigned> records_by_type;
  bool any_data = false;
  std::uint32_t low = 0, high = 0;  // address range of the data placed
  std::uint32_t data_bytes = 0;
  bool ended = false;  // an end record was reached
  std::vector<HexFinding> findings;
  // Addresses of the data bytes item 5 places (below 1 Mbyte), one bit each.
  std::vector<bool> placed;
};

struct CheckReport {
  std::int16_t message = 0;  // 0, or the message code that refuses the parameter file
  ParamFault fault;
  std::vector<WalkedEntry> areas;
  std::string write_data_name;  // EDITFILE
  bool write_data_exists = false;
  std::uint64_t write_data_size = 0;  // the file's, or the 1 Mbyte item 5 would make
  std::vector<HexFileCheck> hex_files;
  std::vector<std::string> findings;  // about the areas and the files as a whole
  int status() const;
};

// Decodes the text of one HEX file as item 5 would read it.
HexFileCheck check_hex_text(RunState& rs, std::string_view bytes);

// Whether item 5 would build from a HEX file just what its records mean: nothing passed
// over that moves data, nothing misread or refused, every checksum right, an end record.
// A file that cannot be opened passes: item 5 itself tells it (message 4).
bool hex_file_passes(const HexFileCheck& file);

// Item 5's HEX files, checked before a run without an operator builds from them (--run,
// and any other path that builds the Write-Data file unattended).
struct HexPrecheck {
  std::vector<HexFileCheck> files;
  bool passes() const;
  // What fails it, a line each: "a:\APP.HEX lines 2 to 90 (89 lines): ...".
  std::vector<std::string> findings() const;
};
// Reads the HEX files that the run state names (HEXDRV, HEXFILE), as the parameter file
// left it; the decoder's segment base and load offset are left as they were.
HexPrecheck precheck_hex_files(RunState& rs);

// How HEX files that item 5 reads as meant are made, a line each.
std::vector<std::string> hex_recipe();

// Reads the parameter file that PARFILE names and everything it names.
CheckReport check_parameters(Unit& unit);

// The report as the operator reads it.
std::string format_check(const CheckReport& report, RunState& rs);

}  // namespace tuflash
