// The command line of `tusim` (see tusim_options.h).
#include "sim/tusim_options.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace tuflash::sim {

const char kTusimUsage[] =
    "usage: tusim [OPTION]...\n"
    "Serves a simulated T/U on a pseudo-terminal and prints the device to hand to\n"
    "tuflash --port on the first line of its output. Ends on SIGTERM or SIGINT.\n"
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
    "  --drop-after N    hang up the line once N frames have come (the last unanswered)\n"
    "  --close-after N   hang up the line once N bytes have come, also inside a frame\n"
    "  --stall-after N[:TICKS]\n"
    "                    stop reading once N bytes have come (0: at once), for TICKS\n"
    "                    ticks (none given: for ever), as a far end that has stopped\n"
    "                    reading\n"
    "  --reply K:N:HEX   answer the Nth frame of kind K (hex; N 0: every one) with the\n"
    "                    bytes HEX instead (empty: nothing), e.g. 83:3:8301 for a write\n"
    "                    error after the third data block, 85:0:880b for erase errors\n"
    "  --cut K:N:LEN     cut the reply to the Nth frame of kind K to LEN bytes,\n"
    "                    e.g. 86:0:3 for 0x86 and two sum bytes\n"
    "  --help            show this and exit\n";

namespace {

template <typename T>
bool parse_number(std::string_view text, int base, T* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
  return ec == std::errc() && ptr == end;
}

bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t>* bytes) {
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
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  if (!parse_number(text.substr(0, first), 16, &fault->kind)) return false;
  if (!parse_number(text.substr(first + 1, second - first - 1), 10, &fault->nth)) return false;
  *rest = text.substr(second + 1);
  return true;
}

}  // namespace

bool parse_tusim_options(const std::vector<std::string>& args, TusimOptions* options,
                         std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto flag = [&](bool* target) {
      if (has_value) return fail(name + " takes no value");
      *target = true;
      return true;
    };

    if (name == "--help") {
      if (!flag(&options->help)) return false;
    } else if (name == "--silent") {
      if (!flag(&options->config.silent)) return false;
    } else if (name == "--wrong-echo") {
      if (!flag(&options->config.wrong_echo)) return false;
    } else if (name == "--exit-on-eof") {
      if (!flag(&options->exit_on_eof)) return false;
    } else if (name == "--dump" || name == "--load") {
      if (!take_value() || value.empty()) return fail(name + " needs a file name");
      (name == "--dump" ? options->dump_file : options->load_file) = value;
    } else if (name == "--delay" || name == "--drop-after" || name == "--pace-bps" ||
               name == "--close-after") {
      std::uint32_t n = 0;
      if (!take_value() || !parse_number(value, 10, &n)) {
        return fail(name + " needs a decimal number, not '" + value + "'");
      }
      if (name == "--delay") options->config.reply_delay_ticks = n;
      if (name == "--drop-after") options->config.drop_after_frames = n;
      if (name == "--pace-bps") options->config.pace_bps = n;
      if (name == "--close-after") options->config.close_after_bytes = n;
    } else if (name == "--stall-after") {
      const bool given = take_value();
      std::string_view bytes = value;
      std::string_view ticks;
      if (const std::size_t colon = bytes.find(':'); colon != std::string_view::npos) {
        ticks = bytes.substr(colon + 1);
        bytes = bytes.substr(0, colon);
      }
      std::uint32_t after = 0;
      if (!given || !parse_number(bytes, 10, &after) ||
          (!ticks.empty() && !parse_number(ticks, 10, &options->config.stall_ticks))) {
        return fail("--stall-after needs BYTES or BYTES:TICKS, not '" + value + "'");
      }
      options->config.stall_after_bytes = after;
    } else if (name == "--reply" || name == "--cut") {
      ReplyFault fault;
      std::string_view rest;
      if (!take_value() || !parse_rule(value, &fault, &rest)) {
        return fail(name + " needs KIND:N:" + (name == "--reply" ? "HEX" : "LEN") + ", not '" +
                    value + "'");
      }
      if (name == "--reply") {
        if (!parse_hex_bytes(rest, &fault.reply)) return fail("bad reply bytes '" + value + "'");
      } else {
        unsigned cut = 0;
        if (!parse_number(rest, 10, &cut) || cut > 16) {
          return fail("bad reply length '" + value + "'");
        }
        fault.cut = static_cast<int>(cut);
      }
      options->config.faults.push_back(std::move(fault));
    } else {
      return fail("unknown option '" + args[i] + "'");
    }
  }
  return true;
}

}  // namespace tuflash::sim
