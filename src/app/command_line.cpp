// The command line of tuflash (see command_line.h).
#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "screens/startup.h"
#include "scripted/scripted_run.h"
#include "store/serial_number.h"

namespace tuflash {

namespace {

// Long-only options are told apart by 256 + their row; rows and ids in the same order.
enum OptionId : int {
  // Ids start above the range of an unsigned char, so one int tells a long option from a short
  // letter. The static_assert below the table compares only the counts: two swapped rows still
  // compile, and each option would then do the other's work.
  kOptPort = 256,
  kOptListPorts,
  kOptSim,
  kOptRun,
  kOptCheck,
  kOptNoCheck,
  kOptProgress,
  kOptTrace,
  kOptReport,
  kOptEventsFd,
  kOptSumDir,
  kOptDb,
  kOptSlot,
  kOptCycle,
  kOptSerial,
  kOptStation,
  kOptItems,
  kOptAuto,
  kOptLimit,
  kOptExpectImage,
  kOptStationFile,
  kOptWaitUnit,
  kOptNewUnit,
  kOptHelp,
  // Has to stay the last id, since the row count is derived from it: 280 - 256 + 1 = 25 rows. A
  // row without an id, or an id without a row, stops the build.
  kOptVersion
};

// clang-format off
constexpr OptionInfo kOptions[] = {
  {"port", "DEVICE", 0, "serial device that plays COM1 (default " TUFLASH_DEFAULT_PORT "), or serial=XYZ or path=P: the one adapter with serial number XYZ or by-path name P; with --run it may be given more than once, one unit each"},
  {"list-ports", nullptr, 0, "list the serial devices and what identifies each (names, USB vendor:product, serial number, maker, product, in use), or those that --port chooses, and exit"},
  {"sim", "[N]", 0, "run against the built-in simulated T/U on a pseudo-terminal; with --run, N of them"},
  {"run", "ITEMS", 0, "run start-menu items ITEMS (e.g. 3,5,4) without the menu; status 0 when all succeed"},
  {"check", nullptr, 0, "show what a run would do with PARFILE and its HEX files (opens no line)"},
  {"no-check", nullptr, 0, "with --run: item 5 builds without checking its HEX files first"},
  {"progress", nullptr, 0, "show the progress of a writer run below its message"},
  {"trace", "FILE", 0, "write every byte of the line, frame by frame, to FILE"},
  {"report", "FILE", 0, "append one JSON line to FILE after items 2, 4, 5, 6 and 7 (and per --run)"},
  {"events-fd", "N", 0, "with --run: write the run's events to file descriptor N, a line each"},
  {"sum-dir", "DIR", 0, "write the Check-Sum file into DIR instead of beside PARFILE"},
  {"db", "STORE", 0, "with --run or --station: record each unit run in STORE, a SQLite file or a postgresql:// URL"},
  {"slot", "NAME", 0, "with --db: the unit's name in its record (a run on many units gives each its own)"},
  {"cycle", "N", 0, "with --db: the station's cycle in the unit's record (a station gives its workers theirs)"},
  {"serial", "ADDR:LEN:FORMAT[:FIRST]", 0, "with --run or --station: each unit's serial number into its own image at ADDR (FORMAT hex-le, hex-be, bcd or ascii)"},
  {"station", nullptr, 0, "a production station: each --port (or --sim N) is a slot that programs one unit a cycle; keys: Enter next cycle, ESC end, Ctrl-C end now (stdin no terminal: a line is Enter, its end ESC)"},
  {"items", "LIST", 0, "with --station: the items each unit gets after its mode request (default 4; of 2, 4, 5, 6, 7; 5 runs once at the start)"},
  {"auto", nullptr, 0, "with --station: a slot starts its next unit once its T/U is switched off and on, without Enter"},
  {"limit", "N", 0, "with --station: end once N units have passed"},
  {"expect-image", "SHA256", 0, "with --station: refuse a Write-Data image with any other SHA-256"},
  {"station-file", "FILE", 0, "with --station: keep the counters in FILE (default PARFILE.station.json beside it)"},
  {"wait-unit", nullptr, 0, "with --run: send mode requests until a T/U answers, then the items (a station's worker)"},
  {"new-unit", nullptr, 0, "with --wait-unit: first wait until the T/U was switched off (1 s silent)"},
  {"help", nullptr, 'h', "show this text and exit"},
  {"version", nullptr, 0, "show the version and exit"},
};
// clang-format on
static_assert(std::size(kOptions) == kOptVersion - 256 + 1);

// Gives "-h, --help" or "--sim [N]". The usage text both measures and prints this string, so the
// column width always fits what is shown.
std::string option_synopsis(const OptionInfo& o) {
  std::string s;
  if (o.letter != 0) s = std::string("-") + o.letter + ", ";
  s += std::string("--") + o.name;
  if (o.value != nullptr) s += std::string(" ") + o.value;
  return s;
}

// "device" for --port DEVICE: what a usage error says is missing.
std::string value_of(int id) {
  // An id below 256, such as a short letter, wraps to a huge row number here. The range test then
  // fails and the neutral word "value" is used instead of reading outside the table.
  const std::size_t row = static_cast<std::size_t>(id - 256);
  std::string name =
      row < std::size(kOptions) && kOptions[row].value ? kOptions[row].value : "value";
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

// Accepts one to nine digits and nothing else. The largest value, 999999999, fits an int, so
// callers can run strtol and narrow the result without an overflow check. Signs and leading
// blanks, which strtol would take, are refused.
bool all_digits(const char* text) {
  if (*text == '\0' || std::strlen(text) > 9) return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

// The span refers to the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const OptionInfo> tuflash_options() { return kOptions; }

namespace {

// --help fits a terminal of 80 columns.
constexpr std::size_t kHelpColumns = 79;
// The widest synopsis (option and value) that its description follows on the same line.
constexpr std::size_t kSynopsisColumns = 24;

// `text` broken at spaces into lines of at most kHelpColumns, the first after `first` (as
// long as `indent`), the others after `indent` spaces.
std::string wrapped(std::string_view first, std::size_t indent, std::string_view text) {
  std::string out(first);
  // The column comes from `indent` and not from the length of `first`, because `first` may hold a
  // line break: a wide synopsis, then the spaces that lead up to its description.
  std::size_t column = indent;
  // Set while the current line has no word yet. It keeps a space from being put before the first
  // word, and lets a word too long for the line stand alone instead of leaving an empty line above
  // it.
  bool line_start = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the space before the word. At column 70 a word of 8 characters ends at 79 and
    // stays; one of 9 would reach 80 and moves to the next line.
    if (!line_start && column + 1 + word.size() > kHelpColumns) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
  }
  return out + "\n";
}

}  // namespace

std::string tuflash_usage_line() { return "usage: tuflash [OPTION]... PARFILE\n"; }

std::string tuflash_history_usage() {
  return "       tuflash history [--db STORE] [--unit SERIAL | --since TIME | --failed]\n"
         "                       [--format table|csv|json] [--limit N]\n";
}

// Builds the option list from the same table that getopt is given, so a new row shows up in the
// help by itself. The exit statuses at the end are plain text and have to be kept in step by hand.
std::string tuflash_usage() {
  std::string text = tuflash_usage_line() + tuflash_history_usage() + "\n";
  text += wrapped("", 0,
                  "Programs the flash memory of a T/U over a serial line, driven from a start "
                  "menu. PARFILE is the parameter file (its extension is replaced by DAT); with "
                  "a directory in front, the tool works in that directory.");
  text += "\n";
  // The descriptions start in one column, after the widest synopsis that is not too wide;
  // a wider one has a line of its own, and its description starts below it.
  std::size_t width = 0;
  // First pass: finds the widest synopsis of at most 24 characters. With the present rows that is
  // "--expect-image SHA256" with 21, while --serial with its value takes 32 and does not count.
  for (const OptionInfo& o : tuflash_options()) {
    const std::size_t size = option_synopsis(o).size();
    if (size <= kSynopsisColumns) width = std::max(width, size);
  }
  for (const OptionInfo& o : tuflash_options()) {
    const std::string synopsis = option_synopsis(o);
    // Both forms end in column width + 4, the indent that wrapped() is told. With a width of 21,
    // "--port DEVICE" has 13 characters and gets 2 spaces before it and 10 behind: 2 + 13 + 10 =
    // 25.
    const std::string first = synopsis.size() <= width
                                  ? "  " + synopsis + std::string(width - synopsis.size() + 2, ' ')
                                  : "  " + synopsis + "\n" + std::string(width + 4, ' ');
    text += wrapped(first, width + 4, o.help);
  }
  text += "\n";
  text += wrapped("", 0,
                  "Exit status: 0 after END, 2 usage error, 3 parameter file refused, 4 input "
                  "ended, 5 serial device not opened, 9 the run went well but its trace or "
                  "report could not be written (or its unit run recorded); --check: 0 every data "
                  "byte used, 3 parameter "
                  "file refused, 6 findings; --run: 0 every item succeeded (on every unit), 6 "
                  "the HEX files of item 5 failed the check, 7 an item failed, 8 stopped with "
                  "ESC, 130 interrupted (SIGINT); on many units also 143 (SIGTERM) and 129 "
                  "(SIGHUP); --station: 0 ended by ESC or --limit, 3 parameter file refused, 6 HEX "
                  "files failed the check, 10 a file of the job changed or the image is not "
                  "--expect-image, 130 Ctrl-C.");
  return text;
}

namespace {

// Nothing is printed and the process does not exit here: text and status travel back through the
// callers, so a parse can be run and examined from a test. `why` is given without a line break at
// its end.
ParseResult usage_error(const std::string& why) {
  ParseResult result;
  result.err = "tuflash: " + why + "\nTry 'tuflash --help'.\n";
  result.exit_status = kExitUsage;
  return result;
}

// A negative status means that parsing goes on, which is what the functions below mean by
// returning an empty result. The status set by --help or --version stops the parse just as an
// error does.
bool ends(const ParseResult& result) { return result.exit_status >= 0; }

// The arguments as getopt is to see them: "--sim 4" is "--sim=4", as getopt takes an
// optional value only when joined. Nothing after "--" is joined.
std::vector<std::string> joined_arguments(int argc, char** argv) {
  std::vector<std::string> joined;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // What follows "--" is copied as it is, so a parameter file whose name looks like an option
    // still arrives as a positional argument.
    if (arg == "--") {
      for (; i < argc; ++i) joined.emplace_back(argv[i]);
      break;
    }
    // Only a next argument made up of digits is taken as the count: in "--sim UNIT.PAR" the file
    // stays a positional argument. The range is not looked at here, so "--sim 300" becomes
    // "--sim=300" and is refused when the option is taken. For a parameter file named 4, write
    // "--sim -- 4".
    const bool count_follows = arg == "--sim" && i + 1 < argc && argv[i + 1][0] != '\0' &&
                               std::all_of(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]),
                                           [](char ch) { return ch >= '0' && ch <= '9'; });
    // The increment happens only when the count is joined, so that the loop does not pass the
    // count on a second time as a positional argument.
    joined.push_back(count_follows ? arg + "=" + argv[++i] : arg);
  }
  return joined;
}

// The options of --station and of its workers.
ParseResult take_station_option(int id, const char* value, CommandLine& cl) {
  switch (id) {
    case kOptStation:
      cl.station = true;
      break;
    case kOptItems: {
      std::vector<int> items;
      std::string why;
      // The list is parsed just to refuse bad text early; the text itself is kept and
      // check_station parses it again. The reason in `why` is dropped because the message below
      // also has to cover items 1 and 3, which "3,4" would bring in.
      if (!parse_run_items(value, &items, &why) ||
          std::any_of(items.begin(), items.end(), [](int item) { return item == 1 || item == 3; }))
        return usage_error(std::string("--items takes items 2, 4, 5, 6 and 7 separated by "
                                       "commas (the station sends the mode requests), not '") +
                           value + "'");
      cl.items = value;
      // A flag of its own is needed because `items` has a default, so its text cannot tell whether
      // --items was given.
      cl.items_given = true;
      break;
    }
    case kOptAuto:
      cl.auto_next = true;
      break;
    case kOptLimit:
      // Zero is refused, which lets check_station read a limit above 0 as "the option was given".
      if (!all_digits(value) || std::strtol(value, nullptr, 10) < 1)
        return usage_error(std::string("--limit takes a count of 1 or more, not '") + value + "'");
      cl.limit = std::strtol(value, nullptr, 10);
      break;
    case kOptExpectImage: {
      std::string sha(value);
      // Upper-case digits are accepted and stored in lower case, so the check that follows needs
      // only one alphabet.
      for (char& ch : sha) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos)
        return usage_error(std::string("--expect-image takes 64 hex digits, not '") + value + "'");
      cl.expect_image = sha;
      break;
    }
    case kOptStationFile:
      cl.station_file = value;
      // An empty value, as in "--station-file=", has to be refused: later checks take an empty
      // string to mean that the option was not given. The same holds for --db, --trace, --report
      // and --sum-dir.
      if (cl.station_file.empty())
        return usage_error("--station-file needs a " + value_of(kOptStationFile));
      break;
    case kOptWaitUnit:
      cl.wait_unit = true;
      break;
    case kOptNewUnit:
      cl.new_unit = true;
      break;
    default:
      break;
  }
  return {};
}

// Option `id` of the table with its value (null: none given) into `cl`; --help and
// --version end the parse here.
ParseResult take_option(int id, const char* value, const char* version, CommandLine& cl) {
  ParseResult result;
  switch (id) {
    case kOptPort:
      cl.port = value;
      cl.port_given = true;
      if (cl.port.empty()) return usage_error("--port needs a " + value_of(kOptPort));
      // Compares the text as typed, before the new entry is added; after the push the search would
      // find the entry itself.
      if (std::find(cl.ports.begin(), cl.ports.end(), cl.port) != cl.ports.end())
        return usage_error("--port " + cl.port + " is given twice");
      cl.ports.push_back(cl.port);
      break;
    case kOptListPorts:
      cl.list_ports = true;
      break;
    case kOptSim:
      cl.sim = true;
      // A bare --sim comes with a null value and leaves the number of units as it was.
      if (value != nullptr) {
        const long n = std::strtol(value, nullptr, 10);
        // The digit test also guards the strtol above it: an empty value, a sign, trailing letters
        // or more than nine digits are refused whatever number strtol made of them.
        if (!all_digits(value) || n < 1 || n > 256)
          return usage_error(std::string("--sim takes a count of 1 to 256, not '") + value + "'");
        cl.sim_units = static_cast<int>(n);
      }
      break;
    case kOptRun: {
      std::vector<int> items;
      std::string why;
      if (!parse_run_items(value, &items, &why)) return usage_error(why);
      cl.run = value;
      break;
    }
    case kOptEventsFd:
      // Descriptor 0 is valid, so "not given" is a negative number and the later checks test for
      // >= 0. Whether the descriptor is open is not tested here.
      if (!all_digits(value)) return usage_error("--events-fd needs a descriptor number");
      cl.events_fd = static_cast<int>(std::strtol(value, nullptr, 10));
      break;
    case kOptSumDir:
      cl.sum_dir = value;
      if (cl.sum_dir.empty()) return usage_error("--sum-dir needs a " + value_of(kOptSumDir));
      break;
    case kOptDb:
      cl.db = value;
      if (cl.db.empty()) return usage_error("--db needs a " + value_of(kOptDb));
      break;
    case kOptSlot:
      cl.slot = value;
      break;
    case kOptCycle:
      if (!all_digits(value)) return usage_error("--cycle needs a number");
      cl.cycle = std::strtol(value, nullptr, 10);
      break;
    case kOptSerial: {
      store::SerialSpec spec;
      std::string why;
      // The parsed form is thrown away; this call only turns a malformed specification into a
      // usage error before any work starts, and the text is what gets stored.
      if (!store::parse_serial_spec(value, &spec, &why)) return usage_error(why);
      cl.serial = value;
      break;
    }
    case kOptStation:
    case kOptItems:
    case kOptAuto:
    case kOptLimit:
    case kOptExpectImage:
    case kOptStationFile:
    case kOptWaitUnit:
    case kOptNewUnit:
      return take_station_option(id, value, cl);
    case kOptCheck:
      cl.check = true;
      break;
    case kOptNoCheck:
      cl.no_check = true;
      break;
    case kOptProgress:
      cl.progress = true;
      break;
    case kOptTrace:
      cl.trace = value;
      if (cl.trace.empty()) return usage_error("--trace needs a " + value_of(kOptTrace));
      break;
    case kOptReport:
      cl.report = value;
      if (cl.report.empty()) return usage_error("--report needs a " + value_of(kOptReport));
      break;
    case kOptHelp:
      // The status set here ends the scan at once: "--help --bogus" shows the help, while "--bogus
      // --help" is an error. Combinations are not checked in either case.
      result.out = tuflash_usage();
      result.exit_status = kExitEnd;
      break;
    case kOptVersion:
      result.out = std::string("tuflash ") + version + "\n";
      result.exit_status = kExitEnd;
      break;
  }
  return result;
}

// The table as getopt_long takes it: the long options, each with its row's id, and the
// short letters.
struct GetoptTables {
  // The name pointers in these entries refer to the string literals of the option table, so the
  // vector can be returned and moved freely.
  std::vector<option> longs;
  std::string shorts = ":";  // ':' reports a missing value apart from an unknown option
};

GetoptTables getopt_tables() {
  GetoptTables tables;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionInfo& o = kOptions[i];
    const int id = 256 + static_cast<int>(i);
    // Only the first character decides: "[N]" makes the value optional, while
    // "ADDR:LEN:FORMAT[:FIRST]" begins with a letter and stays required in spite of its bracket.
    const int has_arg = o.value == nullptr  ? no_argument
                        : o.value[0] == '[' ? optional_argument
                                            : required_argument;
    // With a null flag pointer getopt_long returns the id itself, which the switch in take_option
    // needs.
    tables.longs.push_back({o.name, has_arg, nullptr, id});
    if (o.letter != 0) {
      tables.shorts += o.letter;
      // One ':' marks a required value. The only letter at present is -h, which takes none, so the
      // string comes out as ":h".
      if (o.value != nullptr) tables.shorts += ':';
    }
  }
  // getopt_long is not given a length; it stops at this entry of zeros.
  tables.longs.push_back({nullptr, 0, nullptr, 0});
  return tables;
}

// The first phase: the options of `argv` (as joined_arguments made it, ending in a null)
// into `cl`, one at a time as getopt_long finds them; `*first_positional` is then the
// index of the first positional argument, which getopt has moved behind the options.
ParseResult read_options(int argc, char** argv, const char* version, CommandLine& cl,
                         int* first_positional) {
  const GetoptTables tables = getopt_tables();
  // Keeps getopt from writing its own messages to stderr; errors go back in the result instead.
  opterr = 0;
  optind = 0;  // a full restart of the scan, also when called again (tests)
  for (int c;
       (c = getopt_long(argc, argv, tables.shorts.c_str(), tables.longs.data(), nullptr)) != -1;) {
    // A value given to an option that takes none ("--sim=1") is ':' from the BSD
    // getopt_long of the Windows runtime and '?' from glibc's: unknown either way.
    const std::size_t row = static_cast<std::size_t>(optopt - 256);
    if (c == ':' && row < std::size(kOptions) && kOptions[row].value == nullptr) c = '?';
    // A value can only be missing at the end of the line, so the argument just before optind is
    // the option itself: a final "--trace" gives "--trace needs a file".
    if (c == ':')
      return usage_error(std::string(argv[optind - 1]) + " needs a " + value_of(optopt));
    if (c == '?') {
      // An unknown short letter is named from optopt, since in a cluster such as "-xh" optind may
      // not have moved past the argument yet. An unknown long name leaves optopt at 0, and one
      // given an unwanted value leaves its id of 256 or more; both are shown as typed.
      if (optopt > 0 && optopt < 256) {
        return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
      }
      return usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
    if (c < 256) {  // a short letter: the id of its row
      for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        // -h becomes 256 + 23 = 279, the id of --help, so take_option needs no case for letters.
        // The loop may run on, as no letter can equal the new value.
        if (kOptions[i].letter == c) c = 256 + static_cast<int>(i);
      }
    }
    ParseResult taken = take_option(c, optarg, version, cl);
    if (ends(taken)) return taken;
  }
  *first_positional = optind;
  return {};
}

// The first of `others` that was given beside `option`, as a usage error.
ParseResult excluded_by(const char* option, std::span<const std::pair<bool, const char*>> others) {
  // The order of the table decides which conflict is reported when there are several.
  for (const auto& [given, name] : others) {
    if (given) return usage_error(std::string(option) + " and " + name + " exclude each other");
  }
  return {};
}

// --station runs its own workers: what they are given is its to choose, and what only a
// station takes needs it.
ParseResult check_station(const CommandLine& cl) {
  const std::pair<bool, const char*> station_only[] = {
      {cl.items_given, "--items"},
      {cl.auto_next, "--auto"},
      {cl.limit > 0, "--limit"},
      {!cl.expect_image.empty(), "--expect-image"},
      {!cl.station_file.empty(), "--station-file"}};
  if (!cl.station) {
    for (const auto& [given, name] : station_only) {
      if (given) return usage_error(std::string(name) + " needs --station");
    }
    // Together the two tests make --new-unit depend on --run as well, by way of --wait-unit.
    if (cl.wait_unit && cl.run.empty()) return usage_error("--wait-unit needs --run");
    if (cl.new_unit && !cl.wait_unit) return usage_error("--new-unit needs --wait-unit");
    return {};
  }
  std::vector<int> items;
  std::string why;
  // The result can be ignored because a list given by the user was already accepted when --items
  // was taken.
  parse_run_items(cl.items, &items, &why);
  // Item 5 runs once at the start, so "5" alone would leave nothing to do for each unit, while
  // "5,4" passes. An empty list is refused too, since all_of is true for it.
  if (std::all_of(items.begin(), items.end(), [](int item) { return item == 5; }))
    return usage_error("--items needs an item for the units: 2, 4, 6 or 7");
  const std::pair<bool, const char*> workers_own[] = {{!cl.run.empty(), "--run"},
                                                      {cl.no_check, "--no-check"},
                                                      {cl.events_fd >= 0, "--events-fd"},
                                                      {cl.wait_unit, "--wait-unit"},
                                                      {cl.new_unit, "--new-unit"}};
  return excluded_by("--station", workers_own);
}

// What one option needs of the others.
ParseResult check_needs(const CommandLine& cl) {
  // A station is exempt because each of its ports or simulated units is a slot of its own.
  if (cl.run.empty() && !cl.station && (cl.ports.size() > 1 || cl.sim_units > 1))
    return usage_error("several units need --run");
  if (cl.run.empty() && cl.events_fd >= 0) return usage_error("--events-fd needs --run");
  if (cl.run.empty() && cl.no_check) return usage_error("--no-check needs --run");
  if (cl.run.empty() && !cl.station && !cl.db.empty())
    return usage_error("--db needs --run or --station");
  if (cl.db.empty() && !cl.slot.empty()) return usage_error("--slot needs --db");
  if (cl.db.empty() && cl.cycle != 0) return usage_error("--cycle needs --db");
  if (cl.run.empty() && !cl.station && !cl.serial.empty())
    return usage_error("--serial needs --run or --station");
  // Looks for the characters 2 and 4 in the list text, which works as long as item numbers have
  // one digit: "3,5,4" passes and "3,5" is refused, but an item 12 would count as a 2.
  if (!cl.serial.empty() &&
      (cl.station ? cl.items : cl.run).find_first_of("24") == std::string::npos)
    return usage_error("--serial needs a writer item (2 or 4) in --run to write the number");
  if (cl.events_fd >= 0 && (cl.ports.size() > 1 || cl.sim_units > 1))
    return usage_error("--events-fd is for a run on one unit");
  return {};
}

// The second phase: options that do not go together, or that need another.
ParseResult check_combinations(const CommandLine& cl) {
  if (cl.list_ports) {
    // --list-ports reads what identifies the serial devices and opens none; --port (any
    // number of them) narrows the table to the devices they choose.
    const std::pair<bool, const char*> others[] = {{!cl.run.empty(), "--run"},
                                                   {cl.sim, "--sim"},
                                                   {cl.check, "--check"},
                                                   {cl.no_check, "--no-check"},
                                                   {cl.progress, "--progress"},
                                                   {!cl.trace.empty(), "--trace"},
                                                   {!cl.report.empty(), "--report"},
                                                   {!cl.sum_dir.empty(), "--sum-dir"},
                                                   {cl.events_fd >= 0, "--events-fd"}};
    // Returning here skips the checks below, so several --port options are allowed without --run
    // when listing.
    return excluded_by("--list-ports", others);
  }
  if (cl.check) {
    // --check reads PARFILE and its HEX files and nothing more: no line, no run.
    const std::pair<bool, const char*> runs[] = {
        {!cl.run.empty(), "--run"},         {cl.sim, "--sim"},
        {cl.port_given, "--port"},          {cl.progress, "--progress"},
        {!cl.trace.empty(), "--trace"},     {!cl.report.empty(), "--report"},
        {!cl.sum_dir.empty(), "--sum-dir"}, {cl.events_fd >= 0, "--events-fd"},
        {!cl.db.empty(), "--db"},           {!cl.serial.empty(), "--serial"},
        {cl.station, "--station"}};
    // With no conflict found, the checks below still run: "--check --no-check" is refused there
    // because --no-check needs --run.
    if (ParseResult refused = excluded_by("--check", runs); ends(refused)) return refused;
  }
  if (cl.sim && cl.port_given) return usage_error("--sim and --port exclude each other");
  // Must come before check_needs. Otherwise "--station --events-fd 3" would be told to add --run,
  // which --station excludes.
  if (ParseResult station = check_station(cl); ends(station)) return station;
  return check_needs(cl);
}

// The third phase: what getopt left behind the options are the positional arguments, in
// their order (which of them is the parameter file is the start-up's rule).
void take_positional(std::span<char* const> rest, CommandLine& cl) {
  for (const char* arg : rest) cl.positional.emplace_back(arg);
}

}  // namespace

// Runs the three phases in order, each only if the one before did not end the parse. `cl` may be
// partly filled when a result ends it, so the caller has to look at the status first.
ParseResult parse_command_line(int argc, char** argv, const char* version, CommandLine& cl) {
  std::vector<std::string> joined = joined_arguments(argc, argv);
  std::vector<char*> args;
  args.reserve(joined.size() + 1);
  // These pointers lead into the strings of `joined`, which must not grow or be changed from here
  // on. getopt reorders this array of pointers, and the caller's argv keeps its order.
  for (std::string& arg : joined) args.push_back(arg.data());
  // getopt and its relatives expect a null after the last argument, as in the argv of main.
  args.push_back(nullptr);
  const int count = static_cast<int>(joined.size());

  int first_positional = count;
  ParseResult result = read_options(count, args.data(), version, cl, &first_positional);
  // Combinations can be judged only once all options are read, so their order on the command line
  // does not matter.
  if (!ends(result)) result = check_combinations(cl);
  if (!ends(result)) {
    take_positional(std::span<char* const>(args.data() + first_positional, args.data() + count),
                    cl);
    // Tested here and not with the other combinations, because the positional arguments are known
    // only after the third phase.
    if (cl.list_ports && !cl.positional.empty())
      result = usage_error("--list-ports takes no PARFILE");
  }
  return result;
}

}  // namespace tuflash
