// The command line of tuflash (see command_line.h).
#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "console/startup.h"

namespace tuflash {

namespace {

// Long-only options are told apart by 256 + their row; rows and ids in the same order.
enum OptionId : int {
  kOptPort = 256,
  kOptSim,
  kOptCheck,
  kOptProgress,
  kOptTrace,
  kOptReport,
  kOptHelp,
  kOptVersion
};

// clang-format off
constexpr OptionInfo kOptions[] = {
  {"port", "DEVICE", 0, "serial device that plays COM1 (default " TUFLASH_DEFAULT_PORT ")"},
  {"sim", nullptr, 0, "run against the built-in simulated T/U on a pseudo-terminal"},
  {"check", nullptr, 0, "show what a run would do with PARFILE and its HEX files; no line"},
  {"progress", nullptr, 0, "show the progress of a writer run below its message"},
  {"trace", "FILE", 0, "write every byte of the line, frame by frame, to FILE"},
  {"report", "FILE", 0, "append one JSON line to FILE after items 2, 4, 5, 6 and 7"},
  {"help", nullptr, 'h', "show this text and exit"},
  {"version", nullptr, 0, "show the version and exit"},
};
// clang-format on
static_assert(std::size(kOptions) == kOptVersion - 256 + 1);

std::string option_synopsis(const OptionInfo& o) {
  std::string s;
  if (o.letter != 0) s = std::string("-") + o.letter + ", ";
  s += std::string("--") + o.name;
  if (o.value != nullptr) s += std::string(" ") + o.value;
  return s;
}

// "device" for --port DEVICE: what a usage error says is missing.
std::string value_of(int id) {
  const std::size_t row = static_cast<std::size_t>(id - 256);
  std::string name =
      row < std::size(kOptions) && kOptions[row].value ? kOptions[row].value : "value";
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

std::span<const OptionInfo> tuflash_options() { return kOptions; }

std::string tuflash_usage() {
  std::string text =
      "usage: tuflash [OPTION]... PARFILE\n"
      "\n"
      "Programs the flash memory of a T/U over a serial line, driven from a start menu.\n"
      "PARFILE is the parameter file (its extension is replaced by DAT); with a directory\n"
      "in front, the tool works in that directory.\n"
      "\n";
  std::size_t width = 0;
  for (const OptionInfo& o : tuflash_options()) width = std::max(width, option_synopsis(o).size());
  for (const OptionInfo& o : tuflash_options()) {
    const std::string synopsis = option_synopsis(o);
    text += "  " + synopsis + std::string(width - synopsis.size() + 2, ' ') + o.help + "\n";
  }
  text +=
      "\n"
      "Exit status: 0 after END, 2 usage error, 3 parameter file refused, 4 input ended,\n"
      "5 serial device not opened; --check: 0 every data byte used, 3 parameter file\n"
      "refused, 6 findings.\n";
  return text;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one getopt loop over the table
ParseResult parse_command_line(int argc, char** argv, const char* version, CommandLine& cl) {
  std::vector<option> longs;
  std::string shorts = ":";  // ':' reports a missing value apart from an unknown option
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionInfo& o = kOptions[i];
    const int id = 256 + static_cast<int>(i);
    longs.push_back({o.name, o.value != nullptr ? required_argument : no_argument, nullptr, id});
    if (o.letter != 0) {
      shorts += o.letter;
      if (o.value != nullptr) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  ParseResult result;
  auto usage_error = [&](const std::string& why) {
    result.err = "tuflash: " + why + "\nTry 'tuflash --help'.\n";
    result.exit_status = kExitUsage;
    return result;
  };
  opterr = 0;
  optind = 0;  // a full restart of the scan, also when called again (tests)
  for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
    // A value given to an option that takes none ("--sim=1") is ':' from the BSD
    // getopt_long of the Windows runtime and '?' from glibc's: unknown either way.
    const std::size_t row = static_cast<std::size_t>(optopt - 256);
    if (c == ':' && row < std::size(kOptions) && kOptions[row].value == nullptr) c = '?';
    if (c == ':')
      return usage_error(std::string(argv[optind - 1]) + " needs a " + value_of(optopt));
    if (c == '?') {
      if (optopt > 0 && optopt < 256) {
        return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
      }
      return usage_error(std::string("unknown option ") + argv[optind - 1]);
    }
    if (c < 256) {  // a short letter: the id of its row
      for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        if (kOptions[i].letter == c) c = 256 + static_cast<int>(i);
      }
    }
    switch (c) {
      case kOptPort:
        cl.port = optarg;
        cl.port_given = true;
        if (cl.port.empty()) return usage_error("--port needs a " + value_of(kOptPort));
        break;
      case kOptSim:
        cl.sim = true;
        break;
      case kOptCheck:
        cl.check = true;
        break;
      case kOptProgress:
        cl.progress = true;
        break;
      case kOptTrace:
        cl.trace = optarg;
        if (cl.trace.empty()) return usage_error("--trace needs a " + value_of(kOptTrace));
        break;
      case kOptReport:
        cl.report = optarg;
        if (cl.report.empty()) return usage_error("--report needs a " + value_of(kOptReport));
        break;
      case kOptHelp:
        result.out = tuflash_usage();
        result.exit_status = kExitEnd;
        return result;
      case kOptVersion:
        result.out = std::string("tuflash ") + version + "\n";
        result.exit_status = kExitEnd;
        return result;
    }
  }
  if (cl.sim && cl.port_given) return usage_error("--sim and --port exclude each other");
  for (int i = optind; i < argc; ++i) cl.positional.emplace_back(argv[i]);
  return result;
}

}  // namespace tuflash
