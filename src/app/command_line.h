// The command line of tuflash: one table of options from which both the parser
// (getopt_long) and --help are made, and the rule of the positional arguments, of which
// exactly one is the parameter file.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace tuflash {

// The serial device that plays COM1 when --port names none: the PC's first serial port.
#ifdef _WIN32
#define TUFLASH_DEFAULT_PORT "COM1"
#else
#define TUFLASH_DEFAULT_PORT "/dev/ttyS0"
#endif
inline constexpr const char* kDefaultPort = TUFLASH_DEFAULT_PORT;

struct CommandLine {
  std::string port = kDefaultPort;
  bool port_given = false;
  std::vector<std::string> ports;  // every --port, in order (several only with --run)
  bool list_ports = false;         // --list-ports
  bool sim = false;
  int sim_units = 1;    // --sim N: simulated T/Us (several only with --run)
  std::string run;      // --run ITEMS: "" none
  int events_fd = -1;   // --events-fd N
  std::string sum_dir;  // --sum-dir DIR
  bool check = false;
  bool no_check = false;  // --no-check: --run builds item 5 from unchecked HEX files
  bool progress = false;
  std::string trace;   // "": none
  std::string report;  // "": none
  std::string db;      // --db FILE | postgresql://...: the record store ("": none)
  std::string slot;    // --slot NAME: the unit's name in the store's rows
  std::string serial;  // --serial ADDR:LEN:FORMAT[:FIRST] ("": none)
  long cycle = 0;      // --cycle N: a station's cycle, for the store's row
  // --station and what only it takes.
  bool station = false;
  std::string items = "4";  // --items LIST: what each unit gets after its mode request
  bool items_given = false;
  bool auto_next = false;    // --auto
  long limit = 0;            // --limit N: 0 none
  std::string expect_image;  // --expect-image SHA256, lower case; "" none
  std::string station_file;  // --station-file FILE; "" beside PARFILE
  // A station's worker: --wait-unit and --new-unit (with --run).
  bool wait_unit = false;
  bool new_unit = false;
  std::vector<std::string> positional;
};

// One option of the table: its long name, the name of its value (null: it takes none),
// its short letter (0: none) and one line of help.
struct OptionInfo {
  const char* name;
  const char* value;
  char letter;
  const char* help;
};

// Every option tuflash parses, in the order --help lists them.
std::span<const OptionInfo> tuflash_options();

// The text of --help.
std::string tuflash_usage();
// Its first line, "usage: tuflash [OPTION]... PARFILE".
std::string tuflash_usage_line();
// The lines of `tuflash history` that follow it.
std::string tuflash_history_usage();

// What parse_command_line decided.
struct ParseResult {
  int exit_status = -1;  // -1: go on and run; else end with this status
  std::string out;       // for standard output (--help, --version)
  std::string err;       // for standard error (usage errors)
};

// Parses argv (argv[0] is the program); `version` is what --version prints after the name.
// GNU rules: options may follow the parameter file, "--" ends the options. --sim takes an
// optional count, as "--sim=N" or as a number right behind it.
ParseResult parse_command_line(int argc, char** argv, const char* version, CommandLine& cl);

}  // namespace tuflash
