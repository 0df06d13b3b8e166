// The command line of `tusim` (see tusim_options.h).
#include "sim/tusim_options.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace tuflash::sim {

// Turns tusim's arguments into a TusimOptions. parse_tusim_options splits each argument into a
// name and a value, looks the name up in kOptions and calls the entry's Apply function, which
// writes its setting into the options. A non-empty string handed back is the reason for refusal
// and ends the parse at once. The value functions share parse_number, which refuses text it cannot
// use up whole, and every --reply and --cut adds one ReplyFault to the same list, in the order
// given.
const char kTusimUsage[] =
    "usage: tusim [OPTION]...\n"
    "Serves a simulated T/U on a pseudo-terminal and prints the device to hand to\n"
    "tuflash --port on the first line of its output. Ends on SIGTERM or SIGINT.\n"
    "SIGUSR1 switches the T/U off (it answers nothing and leaves write mode),\n"
    "SIGUSR2 on again; its flash is kept.\n"
    "\n"
    "  --dump FILE       write the 2-Mbyte flash image to FILE after every\n"
    "                    Write-Completion and erase, and at exit\n"
    "  --load FILE       start with the flash content of FILE (up to 2 Mbyte)\n"
    "  --exit-on-eof     also end when standard input ends\n"
    "  --pace-bps N      read no faster than a line of N bit/s would carry\n"
    "faults:\n"
    "  --silent          act on frames but answer nothing\n"
    "  --wrong-echo      echo the sector-size code + 1\n"
    "  --delay TICKS     hold every reply TICKS ticks of 1.03 ms\n"
    "  --drop-after N    hang up the line once N frames have come (the last one\n"
    "                    unanswered)\n"
    "  --close-after N   hang up the line once N bytes have come, also inside a\n"
    "                    frame\n"
    "  --stall-after N[:TICKS]\n"
    "                    stop reading once N bytes have come (0: at once), for TICKS\n"
    "                    ticks (none given: for ever), as a far end that has stopped\n"
    "                    reading\n"
    "  --reply K:N:HEX   answer the Nth frame of kind K (hex; N 0: every one) with\n"
    "                    the bytes HEX instead (empty: nothing), e.g. 83:3:8301 for\n"
    "                    a write error after the third data block, 85:0:880b for\n"
    "                    erase errors\n"
    "  --cut K:N:LEN     cut the reply to the Nth frame of kind K to LEN bytes,\n"
    "                    e.g. 86:0:3 for 0x86 and two sum bytes\n"
    "  --help            show this and exit\n"
    "  --version         show the version and exit\n";

namespace {

// The whole text has to be the number: "12x" is refused because from_chars stops before the end,
// although *value already holds 12 by then. Callers must therefore not use *value after false.
template <typename T>
bool parse_number(std::string_view text, int base, T* value) {
  // An empty text is how a missing value arrives, so "--delay" as the last argument ends here.
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
  // A number too large for T sets ec, so it is refused rather than wrapped or cut down.
  return ec == std::errc() && ptr == end;
}

// Two digits make one byte, so "8301" gives 0x83 and 0x01. An empty text succeeds and adds
// nothing, which is how a reply of no bytes is written.
bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t>* bytes) {
  // An odd count such as "8" would leave half a byte at the end, so it is refused before any byte
  // is added.
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t b = 0;
    if (!parse_number(text.substr(i, 2), 16, &b)) return false;
    bytes->push_back(b);
  }
  return true;
}

// K:N:REST, with K a hex frame kind and N a decimal count.
bool parse_rule(std::string_view text, ReplyFault* fault, std::string_view* rest) {
  // "83:3:8301" splits at its first two colons into kind 0x83, count 3 and rest "8301". The rest
  // is not checked here, as its form depends on the option, and it may be empty.
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  if (!parse_number(text.substr(0, first), 16, &fault->kind)) return false;
  if (!parse_number(text.substr(first + 1, second - first - 1), 10, &fault->nth)) return false;
  *rest = text.substr(second + 1);
  return true;
}

// "NAME needs WHAT, not 'VALUE'".
std::string needs(std::string_view name, std::string_view what, std::string_view value) {
  // Built up with += because a string_view cannot simply be joined to a string with +.
  std::string why(name);
  why += " needs ";
  why += what;
  why += ", not '";
  why += value;
  why += "'";
  return why;
}

// An option's effect on `o`, given its value ("" for a flag, or when none was given): the
// reason it is refused, empty when it is taken.
using Apply = std::string (*)(std::string_view name, const std::string& value, TusimOptions* o);

std::string number_option(std::string_view name, const std::string& value, TusimOptions* o) {
  std::uint32_t n = 0;
  // Unsigned and 32 bits wide: "-1", "x" and an empty value are all refused here for the four
  // options that share this function.
  if (!parse_number(value, 10, &n)) return needs(name, "a decimal number", value);
  SimConfig& c = o->config;
  if (name == "--delay") c.reply_delay_ticks = n;
  if (name == "--drop-after") c.drop_after_frames = n;
  if (name == "--close-after") c.close_after_bytes = n;
  if (name == "--pace-bps") c.pace_bps = n;
  return "";
}

std::string file_option(std::string_view name, const std::string& value, TusimOptions* o) {
  // An empty name has to be refused, since main takes an empty dump_file or load_file as the
  // option not being given.
  if (value.empty()) return std::string(name) + " needs a file name";
  (name == "--dump" ? o->dump_file : o->load_file) = value;
  return "";
}

std::string stall_option(std::string_view name, const std::string& value, TusimOptions* o) {
  std::string_view bytes = value;
  std::string_view ticks;
  // "600:250" becomes 600 bytes and 250 ticks. A second colon stays in the ticks part, where
  // parse_number refuses it.
  if (const std::size_t colon = bytes.find(':'); colon != std::string_view::npos) {
    // Taken before `bytes` is shortened on the next line, which drops the colon and all after it.
    ticks = bytes.substr(colon + 1);
    bytes = bytes.substr(0, colon);
  }
  std::uint32_t after = 0;
  if (!parse_number(bytes, 10, &after) ||
      (!ticks.empty() && !parse_number(ticks, 10, &o->config.stall_ticks))) {
    return needs(name, "BYTES or BYTES:TICKS", value);
  }
  o->config.stall_after_bytes = after;
  return "";
}

// Serves both options that carry a K:N: rule; only the third part is read differently. The fault
// joins the list after all its parts were read, so a refused rule adds none.
std::string rule_option(std::string_view name, const std::string& value, TusimOptions* o) {
  const bool reply = name == "--reply";
  ReplyFault fault;
  std::string_view rest;
  if (!parse_rule(value, &fault, &rest))
    return needs(name, reply ? "KIND:N:HEX" : "KIND:N:LEN", value);
  if (reply) {
    if (!parse_hex_bytes(rest, &fault.reply)) return "bad reply bytes '" + value + "'";
  } else {
    unsigned cut = 0;
    // Lengths 0 to 16 are taken. Reading it as unsigned keeps out "-1", which is the value `cut`
    // has in a rule that cuts nothing.
    if (!parse_number(rest, 10, &cut) || cut > 16) return "bad reply length '" + value + "'";
    fault.cut = static_cast<int>(cut);
  }
  o->config.faults.push_back(std::move(fault));
  return "";
}

struct Option {
  std::string_view name;
  bool takes_value;
  Apply apply;
};

// Names are compared whole, so the order of the entries has no effect. Flags use lambdas without
// captures, which convert to the plain function pointer Apply.
constexpr Option kOptions[] = {
    {"--help", false,
     [](std::string_view, const std::string&, TusimOptions* o) {
       o->help = true;
       return std::string();
     }},
    {"--version", false,
     [](std::string_view, const std::string&, TusimOptions* o) {
       o->version = true;
       return std::string();
     }},
    {"--silent", false,
     [](std::string_view, const std::string&, TusimOptions* o) {
       o->config.silent = true;
       return std::string();
     }},
    {"--wrong-echo", false,
     [](std::string_view, const std::string&, TusimOptions* o) {
       o->config.wrong_echo = true;
       return std::string();
     }},
    {"--exit-on-eof", false,
     [](std::string_view, const std::string&, TusimOptions* o) {
       o->exit_on_eof = true;
       return std::string();
     }},
    {"--dump", true, file_option},
    {"--load", true, file_option},
    {"--delay", true, number_option},
    {"--drop-after", true, number_option},
    {"--close-after", true, number_option},
    {"--pace-bps", true, number_option},
    {"--stall-after", true, stall_option},
    {"--reply", true, rule_option},
    {"--cut", true, rule_option},
};

}  // namespace

bool parse_tusim_options(const std::vector<std::string>& args, TusimOptions* options,
                         std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // --NAME=VALUE or --NAME VALUE.
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Only the first '=' splits, so a value may hold more of them. An argument that does not begin
    // with "--" is left whole and then fails the lookup.
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
      if (o.name == name) option = &o;
    }
    std::string why;
    if (option == nullptr) {
      why = "unknown option '" + args[i] + "'";
    } else if (!option->takes_value && has_value) {
      why = name + " takes no value";
    } else {
      // The next argument is taken as the value even if it begins with "--", and ++i keeps the
      // loop from reading it as an option. "--dump=" counts as having a value, so it takes nothing
      // from the next argument.
      if (option->takes_value && !has_value && i + 1 < args.size()) value = args[++i];
      why = option->apply(option->name, value, options);
    }
    if (!why.empty()) {
      *error = why;
      // Options applied before the bad one stay in *options, so the caller should drop the whole
      // struct.
      return false;
    }
  }
  return true;
}

}  // namespace tuflash::sim
